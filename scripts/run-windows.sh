#!/usr/bin/env bash
# Builds the Windows build of the terminal and runs it under Wine in this
# terminal, in a private prefix kept in BUILD/wine-run (made once, about
# 20 s): its console shows live, in this terminal's charset.
#
#   scripts/run-windows.sh                           # no bridge: the program searches and gives its advice
#   scripts/run-windows.sh --board-sim [OPTION...]   # the emulated bridge as COM5 (board-sim's options follow)
#
# With --board-sim, board-sim serves the emulated bridge on a pty; the prefix
# maps COM5 to it and lists \Device\Tazlin0 = COM5 under SERIALCOMM, as the
# bridge's driver does on Windows. TAZLIN_BUILD_DIR names another build
# folder than ./build. Keys reach the program as Wine's console gives them,
# but for a lone ESC, which Wine's console would hold as the start of an Alt
# key: the script doubles it, so that one ESC ends the terminal as on Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAZLIN_BUILD_DIR:-build}
usage="usage: scripts/run-windows.sh [--board-sim [BOARD-SIM OPTION...]]"

board_sim=false
case ${1-} in
  "") ;;
  --board-sim) board_sim=true; shift ;;
  -h | --help) echo "$usage"; exit 0 ;;
  *) echo "run-windows.sh: unknown argument '$1'" >&2; echo "$usage" >&2; exit 2 ;;
esac
if ! $board_sim && [ $# -gt 0 ]; then
  echo "$usage" >&2
  exit 2
fi
if [ ! -t 0 ]; then
  echo "run-windows.sh: standard input is not a terminal; Wine's console takes its keys from one" >&2
  exit 2
fi

scripts/setup.sh
source scripts/quiet_build.sh
if $board_sim; then
  quiet_build "$build" "the Windows build and board-sim" host_windows board-sim
  exec python3 scripts/run_windows.py "$build/host/windows/tazlin-terminal.exe" "$build/wine-run" \
    --board-sim "$build/tools/board-sim/board-sim" "$@"
fi
quiet_build "$build" "the Windows build" host_windows
exec python3 scripts/run_windows.py "$build/host/windows/tazlin-terminal.exe" "$build/wine-run"
