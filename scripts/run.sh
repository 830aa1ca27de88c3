#!/usr/bin/env bash
# Sets up the machine, builds the Linux build of the host terminal and runs it
# in its default world, attached to this terminal. While it builds it says so
# and shows the build's progress line; the build's whole output goes to
# build/run-build.log and is shown only when the build fails.
# TAZLIN_BUILD_DIR names another build folder than ./build (the README's run
# test uses the test run's own).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAZLIN_BUILD_DIR:-build}
scripts/setup.sh
mkdir -p "$build"
log=$build/run-build.log

# The build's "[ 42%] ..." lines, each over the last on one line.
show_progress() {
  local line
  while IFS= read -r line; do
    case $line in
      "["*"%]"*) printf '\r%.76s\033[K' "$line" >&2 ;;
    esac
  done
  printf '\r\033[K' >&2
}

echo "Building tazlin-terminal in $build (a first build takes a minute or so)..." >&2
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j "$(nproc)" --target tazlin-terminal; } 2>&1 | tee "$log" | show_progress; then
  tail -n 40 "$log"
  echo "The build failed; its whole output is in $log" >&2
  exit 1
fi
exec "$build"/host/tazlin-terminal "$@"
