#!/usr/bin/env bash
# Sets up the machine, builds the Linux build of the host terminal and runs it
# in its default world, attached to this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tazlin-terminal >/dev/null
exec build/host/tazlin-terminal "$@"
