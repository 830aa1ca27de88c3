#!/usr/bin/env bash
# Sets up the machine, builds the Linux build of the host terminal and runs it
# in its default world, attached to this terminal. It says it is building
# only when there is something to build; the build's whole output goes to
# build/run-build.log and is shown only when the build fails
# (scripts/quiet_build.sh).
# TAZLIN_BUILD_DIR names another build folder than ./build (the README's run
# test uses the test run's own).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAZLIN_BUILD_DIR:-build}
scripts/setup.sh
source scripts/quiet_build.sh
quiet_build "$build" tazlin-terminal tazlin-terminal
exec "$build"/host/tazlin-terminal "$@"
