#!/usr/bin/env python3
"""The uncompressed kernel out of a bzImage: the xz stream after the setup
header, decompressed. The result is an ELF with a PVH entry note, which
QEMU's -kernel boots directly, skipping the seconds the kernel would spend
decompressing itself under software emulation."""
import lzma
import sys

XZ_MAGIC = b"\xfd7zXZ\x00"


def extract(bzimage: bytes) -> bytes:
    start = bzimage.find(XZ_MAGIC)
    while start >= 0:
        try:
            elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(bzimage[start:])
        except lzma.LZMAError:
            elf = b""
        if elf.startswith(b"\x7fELF"):
            return elf
        start = bzimage.find(XZ_MAGIC, start + 1)
    raise SystemExit("extract_vmlinux: no xz-compressed ELF kernel found")


def main() -> None:
    if len(sys.argv) != 3:
        raise SystemExit("usage: extract_vmlinux.py VMLINUZ OUT")
    with open(sys.argv[1], "rb") as f:
        elf = extract(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(elf)


if __name__ == "__main__":
    main()
