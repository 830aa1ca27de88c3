#!/usr/bin/env python3
"""A copy of the firmware image whose configuration descriptor claims another
wTotalLength: the descriptor is found by its bytes (bLength 9, type 2, one
interface, configuration value 1), which must occur once in the image.

  patch_total_length.py IMAGE OUT LENGTH"""
import re
import sys


def main() -> None:
    if len(sys.argv) != 4:
        raise SystemExit("usage: patch_total_length.py IMAGE OUT LENGTH")
    image = bytearray(open(sys.argv[1], "rb").read())
    length = int(sys.argv[3], 0)
    found = [m.start() for m in re.finditer(rb"(?s)\x09\x02..\x01\x01\x00[\x80-\xff]", bytes(image))]
    if len(found) != 1:
        raise SystemExit(f"patch_total_length: {len(found)} configuration descriptors in the image, expected 1")
    at = found[0]
    print(f"patch_total_length: configuration descriptor at 0x{at:04X}, "
          f"wTotalLength {image[at + 2] | image[at + 3] << 8} -> {length}")
    image[at + 2] = length & 0xFF
    image[at + 3] = length >> 8
    open(sys.argv[2], "wb").write(image)


if __name__ == "__main__":
    main()
