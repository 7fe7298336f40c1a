#!/usr/bin/env bash
# Checks the newest tessalune_*.deb of the build folder: unpacks it into a scratch root, looks
# for the programs and their data, reads the package's dependencies, and starts the unpacked
# programs from outside the build tree. Exit 77 (skipped) when no package was built.
set -euo pipefail
build=$(cd "$1" && pwd)
deb=$(ls -t "$build"/tessalune_*.deb 2>/dev/null | head -n1 || true)
if [ -z "$deb" ]; then
  echo "no package in $build: run make package first"
  exit 77
fi
scratch=$(mktemp -d)
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

root="$scratch/root"
dpkg -x "$deb" "$root"
for f in usr/bin/tessalune usr/bin/tessalune-cli \
         usr/share/tessalune/OCR_RLDA_LN_Gra.tpl usr/share/tessalune/demo-scene.jpg \
         usr/share/applications/tessalune.desktop \
         usr/share/icons/hicolor/scalable/apps/tessalune.svg; do
  [ -s "$root/$f" ] || fail "$f is missing from the package"
done
[ -x "$root/usr/bin/tessalune" ] || fail "tessalune is not executable"
if find "$root" -path '*/build/*' | grep -q .; then fail "the package holds build files"; fi
grep -q '^Exec=tessalune$' "$root/usr/share/applications/tessalune.desktop" || fail "desktop entry Exec"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/tessalune.desktop" || fail "desktop entry invalid"
fi

depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libgstreamer1.0-0 libopencv-core406 gstreamer1.0-plugins-good qt6-qpa-plugins; do
  case "$depends" in *"$p"*) ;; *) fail "Depends lacks $p: $depends" ;; esac
done

# The unpacked programs, started from a folder far from the build tree with a fresh home.
home="$scratch/home"
mkdir -p "$home" "$scratch/run"
chmod 700 "$scratch/run"
cd "$scratch"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_DIRS=/nonexistent
set +e
"$root/usr/bin/tessalune-cli" host-request >"$scratch/cli.out" 2>&1
status=$?
set -e
[ "$status" -eq 2 ] || fail "host-request without a program: exit $status, not 2"
grep -q "no Tessalune program is running" "$scratch/cli.out" || fail "host-request message: $(cat "$scratch/cli.out")"

"$root/usr/bin/tessalune" --demo >"$scratch/app.out" 2>&1 &
app_pid=$!
for _ in $(seq 1 100); do
  [ -S "$scratch/run/tessalune/host.sock" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "tessalune --demo ended: $(cat "$scratch/app.out")"
  sleep 0.1
done
sleep 2
kill -0 "$app_pid" 2>/dev/null || fail "tessalune --demo ended: $(cat "$scratch/app.out")"
[ -f "$home/.config/Tessalune/demo/Sys.ini" ] || fail "no demo settings written"
grep -q "demo-scene.jpg" "$home/.config/Tessalune/demo/Sys.ini" || fail "demo scene not found"
set +e
"$root/usr/bin/tessalune-cli" host-request >"$scratch/cli.out" 2>&1
status=$?
set -e
[ "$status" -eq 0 ] || fail "host-request against the running program: exit $status: $(cat "$scratch/cli.out")"
echo "package $deb: ok"
