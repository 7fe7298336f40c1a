# Thin wrapper around CMake. `make run` and `make test` are all a new machine needs.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench package clean format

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

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
