#!/usr/bin/env python3
"""The guest's initramfs (cpio newc, gzip -1): busybox-static with its
applets, the kernel modules the USB/IP device path needs (dependencies
resolved from the kernel's modules.dep, listed in load order in
/modules.order), /init, the guest's programs and the firmware image.

  make_initramfs.py --kernel-release R --busybox PATH --init PATH
                    --program PATH... --file NAME=PATH... [--module NAME]... --out PATH

--module adds a module (and what it needs) after the USB/IP device path's.
"""
import argparse
import gzip
import os
import subprocess

MODULES = ["virtio_pci", "virtio_console", "vhci-hcd", "usbhid", "hid-generic"]


def module_paths(release: str, extra: list[str]) -> list[str]:
    base = f"/lib/modules/{release}"
    deps = {}
    with open(f"{base}/modules.dep") as f:
        for line in f:
            name, _, rest = line.partition(":")
            deps[os.path.basename(name).removesuffix(".ko")] = (name, rest.split())
    by_path = {path: name for name, (path, _) in deps.items()}
    order: list[str] = []

    def add(module: str) -> None:
        key = module if module in deps else module.replace("-", "_")
        if key not in deps:
            raise SystemExit(f"make_initramfs: no module {module} in {base}/modules.dep")
        path, needs = deps[key]
        for need in reversed(needs):  # modules.dep lists the deepest last
            add(by_path[need])
        if path not in order:
            order.append(path)

    for m in MODULES + extra:
        add(m)
    return [f"{base}/{p}" for p in order]


class Cpio:
    def __init__(self) -> None:
        self.data = bytearray()
        self.inode = 1

    def _entry(self, name: str, mode: int, body: bytes = b"") -> None:
        fields = [self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name) + 1, 0]
        self.inode += 1
        self.data += b"070701" + b"".join(b"%08X" % v for v in fields)
        self.data += name.encode() + b"\0"
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += body
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name: str) -> None:
        self._entry(name, 0o040755)

    def file(self, name: str, body: bytes, executable: bool = False) -> None:
        self._entry(name, 0o100755 if executable else 0o100644, body)

    def symlink(self, name: str, target: str) -> None:
        self._entry(name, 0o120777, target.encode())

    def finish(self) -> bytes:
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--kernel-release", required=True)
    parser.add_argument("--busybox", required=True)
    parser.add_argument("--init", required=True)
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--file", action="append", default=[], help="NAME=PATH, put at /NAME")
    parser.add_argument("--module", action="append", default=[])
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    cpio = Cpio()
    for d in ["bin", "sbin", "dev", "proc", "sys", "tmp", "modules"]:
        cpio.directory(d)
    with open(args.busybox, "rb") as f:
        cpio.file("bin/busybox", f.read(), executable=True)
    applets = subprocess.run([args.busybox, "--list"], capture_output=True, text=True, check=True).stdout.split()
    for applet in applets:
        if applet != "busybox":
            cpio.symlink(f"bin/{applet}", "busybox")
    names = []
    for path in module_paths(args.kernel_release, args.module):
        name = os.path.basename(path)
        with open(path, "rb") as f:
            cpio.file(f"modules/{name}", f.read())
        names.append(name)
    cpio.file("modules.order", ("\n".join(names) + "\n").encode())
    with open(args.init, "rb") as f:
        cpio.file("init", f.read(), executable=True)
    for program in args.program:
        with open(program, "rb") as f:
            cpio.file(f"bin/{os.path.basename(program)}", f.read(), executable=True)
    for item in args.file:
        name, _, path = item.partition("=")
        with open(path, "rb") as f:
            cpio.file(name, f.read())
    with open(args.out, "wb") as f:
        f.write(gzip.compress(cpio.finish(), compresslevel=1))


if __name__ == "__main__":
    main()
