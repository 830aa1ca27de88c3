#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test; then runs the
# whole suite again on a build under AddressSanitizer and
# UndefinedBehaviorSanitizer (./build-sanitize), except the Wine tests,
# which run the Windows build (not sanitized).
#
# The sanitizer tree builds beside the plain tree's build, at the lowest
# priority, so that it takes the processors the plain build leaves (its
# serial steps: the configure runs, the Windows tree's, the last links).
# The plain suite waits for it: its longest tests are paced by the wall
# clock (the Linux guest under software emulation, Wine, the end-to-end
# runs) and must not share the processors with compilers. ctest knows how
# many processors each paced test keeps busy (its PROCESSORS property) and
# runs no more of them at once than the machine has.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
export CMAKE_GENERATOR=Ninja # for new build trees; one made before keeps its own

mkdir -p build-sanitize
sanitize_log=build-sanitize/build.log
# In a process group of its own (job control), so that a failure elsewhere
# can end all of it; in this session still, since the kernel shares the
# processors out between sessions first and only then by priority.
set -m
nice -n 19 bash -c "cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAZLIN_SANITIZE=ON &&
                    cmake --build build-sanitize -j $jobs" > "$sanitize_log" 2>&1 &
sanitize_build=$!
set +m
trap 'kill -- -$sanitize_build 2>/dev/null || true' EXIT

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
echo "Waiting for the sanitizer build (its output: $sanitize_log)"
if ! wait "$sanitize_build"; then
  cat "$sanitize_log"
  exit 1
fi
trap - EXIT
tail -n 1 "$sanitize_log"

ctest --test-dir build --output-on-failure -j "$jobs"

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -E '^wine_'
