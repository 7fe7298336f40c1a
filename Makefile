# Thin wrapper around CMake. `make run` and `make test` are all a new machine needs.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench package clean format fuzz sanitize tsan soak

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# Starts the desktop program; without a camera it opens on the virtual document camera.
run: deps build
	@bash scripts/run.sh $(BUILD)

bench: deps build
	@bash scripts/bench.sh $(BUILD)

# The Debian package (build/tessalune_<version>_<arch>.deb) of everything `cmake --install` places.
package: build
	cd $(BUILD) && cpack -G DEB

# Longer fuzzer runs: every target for FUZZ_SECONDS (clang builds in $(BUILD)/fuzz).
FUZZ_SECONDS ?= 300
FUZZ_TARGETS ?= template image-bmp image-png image-jpeg image-gif image-tiff settings barcode-name \
  branding host-request
fuzz:
	@for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz $$t ($(FUZZ_SECONDS) s)"; \
	  bash tests/fuzz/run_fuzz.sh $(CURDIR) $(CURDIR)/$(BUILD)/fuzz $$t $(FUZZ_SECONDS) 0 || exit 1; \
	done

# Every test under AddressSanitizer and UBSan (the fuzzers are left to `make fuzz`). UBSan's
# reports only print by default; halt_on_error makes one fail its test, programs the tests start
# included.
sanitize:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800 -LE fuzz

# The threaded suites (camera, capture, batch) under ThreadSanitizer.
tsan:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSL_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target tessalune-cli \
	  $$(cd build-tsan && ninja -t targets all | grep -oE '^(test_camera|test_capture|test_batch):' | tr -d :)
	@for t in test_camera test_capture test_batch; do \
	  [ -x build-tsan/bin/$$t ] || continue; \
	  echo "== $$t"; \
	  QT_QPA_PLATFORM=offscreen \
	    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:history_size=7:suppressions=$(CURDIR)/scripts/tsan.supp \
	    build-tsan/bin/$$t || exit 1; \
	done

# 1,000 captures through the capture queue on the virtual camera; memory, threads and files
# sampled (exit 1 when they grow).
SOAK_CAPTURES ?= 1000
soak: build
	$(BUILD)/bin/tsl_soak $(SOAK_CAPTURES)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
