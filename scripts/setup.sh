#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build and the tests need.
# Idempotent: packages already present are not fetched again. Works as root
# or through sudo.
set -euo pipefail

packages=(
  cmake ninja-build make g++ libgtest-dev libgmock-dev   # build and unit tests
  sdcc sdcc-ucsim                            # firmware toolchain; ucsim checks the emulator's core
  g++-mingw-w64-x86-64                       # the Windows build of the host
  wine wine64                                # runs the Windows build headless (wine: the wine, wineserver, wineboot commands)
  python3 tmux                               # end-to-end helpers: pseudo-terminals, a user's screen
  python3-serial                             # pyserial: board-sim checked as a serial program opens it
  clang libclang-rt-14-dev                   # fuzzers and sanitizers
  qemu-system-x86 linux-image-amd64 busybox-static   # a Linux guest whose USB stack judges the device
  udev                                       # Wine in that guest: udevd tells winebus (through libudev) of a bridge that arrives
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
# Only what the packages depend on: their recommendations (desktop, media
# and GPU libraries for Wine and QEMU, firmware for the kernel ...) are
# nothing the build or the tests use. The guest boots the kernel with an
# initramfs of its own, so the kernel package is installed without one
# (INITRD=No: its hook skips update-initramfs, and the tools' trigger then
# finds no image to update).
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive INITRD=No \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
