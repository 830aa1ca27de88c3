#!/usr/bin/env bash
# Sets up the machine, builds the Linux build of the host terminal and runs it
# in its default world, attached to this terminal. The build's output goes to
# build/run-build.log and is shown only when the build fails. TAZLIN_BUILD_DIR
# names another build folder than ./build (the README's run test uses the
# test run's own).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAZLIN_BUILD_DIR:-build}
scripts/setup.sh
mkdir -p "$build"
log=$build/run-build.log
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j "$(nproc)" --target tazlin-terminal; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "The build failed; its whole output is in $log" >&2
  exit 1
fi
exec "$build"/host/tazlin-terminal "$@"
