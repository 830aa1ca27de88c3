#!/usr/bin/env python3
"""Boots the Linux guest under QEMU (software emulation) with the emulated
board served to it over USB/IP, shows the guest's console and the server's
lines as they come, and gives the verdict: the guest's checks passed, the
guest read the blank board's strings the server gave it, and the server
showed the board a bus reset for each of the guest's port resets.

  run_guest_test.py --qemu Q --kernel VMLINUX --initrd INITRD --server USBIP_BOARD
                    [--guest-program NAME] [--guest-arg NAME=VALUE]... [--resets N]
                    [--unplug-on TEXT] [--expect-failure TEXT] [--timeout SECONDS]
                    [--cpu MODEL] [--memory MB] [--share TAG=PATH]... [--no-strings]

The guest runs bridge_check unless --guest-program names another of its
programs. With --unplug-on, each guest console line holding TEXT has the
server unplug the board (SIGUSR1) and plug it in again.

With --expect-failure the run passes only when the guest's checks fail and
one of the failures names TEXT: the test shows that a known fault is caught.
Each --share is a folder of this machine given to the guest read-only over
9p under TAG; --no-strings is for a guest that does not read the blank
board's strings.
A missing tool is a failure that says what is missing."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

T0 = time.monotonic()


def say(text: str) -> None:
    print(f"[{time.monotonic() - T0:7.3f}] {text}", flush=True)


def follow(stream, prefix: str, lines: list, on_line=None) -> None:
    for raw in iter(stream.readline, b""):
        line = raw.decode(errors="replace").rstrip("\r\n")
        lines.append((time.monotonic() - T0, line))
        say(f"{prefix}{line}")
        if on_line:
            on_line(line)


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--qemu", required=True)
    p.add_argument("--kernel", required=True)
    p.add_argument("--initrd", required=True)
    p.add_argument("--server", required=True)
    p.add_argument("--guest-program", default="bridge_check")
    p.add_argument("--guest-arg", action="append", default=[])
    p.add_argument("--unplug-on")
    p.add_argument("--resets", type=int, default=0)
    p.add_argument("--expect-failure")
    p.add_argument("--timeout", type=float, default=600)
    p.add_argument("--cpu", default="max")
    p.add_argument("--memory", default="256")
    p.add_argument("--share", action="append", default=[])
    p.add_argument("--no-strings", action="store_true")
    p.add_argument("--missing", help="tools the build did not find: fail at once, naming them")
    a = p.parse_args()

    if a.missing:
        print(f"linux-usb guest test: missing {a.missing}; scripts/setup.sh installs "
              "qemu-system-x86 linux-image-amd64 busybox-static", flush=True)
        return 1
    for what, path in [("QEMU", a.qemu), ("guest kernel", a.kernel), ("initramfs", a.initrd),
                       ("usbip-board", a.server)]:
        if not (shutil.which(path) or os.path.exists(path)):
            print(f"linux-usb guest test: no {what} at {path}", flush=True)
            return 1

    work = tempfile.mkdtemp(prefix="usbip-guest-")
    sock = os.path.join(work, "usbip.sock")
    append = (f"console=ttyS0 quiet panic=-1 guest.program={a.guest_program} "
              + " ".join(f"guest.{arg}" for arg in a.guest_arg))
    qemu_cmd = [a.qemu, "-accel", "tcg", "-cpu", a.cpu, "-m", a.memory, "-smp", "1", "-nodefaults",
                "-no-user-config", "-display", "none", "-monitor", "none", "-serial", "stdio", "-net", "none",
                "-no-reboot", "-kernel", a.kernel, "-initrd", a.initrd, "-append", append,
                "-device", "virtio-serial-pci",
                "-chardev", f"socket,id=usbip,path={sock},server=on,wait=off",
                "-device", "virtserialport,chardev=usbip,name=usbip"]
    for share in a.share:
        tag, _, path = share.partition("=")
        qemu_cmd += ["-virtfs", f"local,path={path},mount_tag={tag},security_model=none,readonly=on,multidevs=remap"]
    console: list = []
    server_lines: list = []
    server = None
    unplugs = 0

    def unplug_when_asked(line: str) -> None:
        nonlocal unplugs
        if a.unplug_on and a.unplug_on in line and server is not None and server.poll() is None:
            unplugs += 1
            say(f"unplugging the board ({unplugs})")
            server.send_signal(signal.SIGUSR1)

    qemu = subprocess.Popen(qemu_cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    say("qemu started")
    reader = threading.Thread(target=follow, args=(qemu.stdout, "guest  | ", console, unplug_when_asked),
                              daemon=True)
    reader.start()
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(sock):
            if qemu.poll() is not None or time.monotonic() > deadline:
                say("QEMU did not open its chardev socket")
                return 1
            time.sleep(0.01)
        server = subprocess.Popen([a.server, "--connect", sock, "--board", "blank", "--far-end", "loopback"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=follow, args=(server.stdout, "server | ", server_lines), daemon=True).start()
        try:
            qemu.wait(timeout=a.timeout)
        except subprocess.TimeoutExpired:
            say(f"the guest did not end within {a.timeout:.0f} s")
            qemu.kill()
            qemu.wait()
        reader.join(timeout=5)
    finally:
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait()
        if server is not None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(work, ignore_errors=True)

    text = [line for _, line in console]
    passed = "guest-result: pass" in text
    failed = "guest-result: fail" in text
    whole = time.monotonic() - T0
    loaded = next((t for t, line in console if line.startswith("guest: modules loaded")), None)
    print("figure: wall time, QEMU start to the guest's modules loaded: "
          + (f"{loaded:.2f} s" if loaded is not None else "never"))
    print(f"figure: wall time, whole test: {whole:.1f} s")
    resets = sum("bus reset" in line for _, line in server_lines)
    attaches = sum(" attached " in line for _, line in server_lines)
    print(f"figure: server attached the device {attaches} times, reset the board's bus {resets} times"
          + (f", unplugged it {unplugs} times on request" if a.unplug_on else ""))
    if server is not None and server.returncode not in (0, None):
        print(f"linux-usb guest test: usbip-board ended with {server.returncode}")
        return 1

    if a.expect_failure:
        caught = [line for line in text if "FAIL:" in line and a.expect_failure in line]
        if failed and caught:
            print(f"linux-usb guest test: the fault was caught as expected: {caught[0].strip()}")
            return 0
        print(f"linux-usb guest test: expected a failed check naming \"{a.expect_failure}\"; "
              f"guest {'passed' if passed else 'failed' if failed else 'gave no verdict'}")
        return 1
    if not passed:
        print("linux-usb guest test: the guest's checks " + ("failed" if failed else "gave no verdict"))
        return 1
    served = [line.split("blank board strings:", 1)[1].strip() for _, line in server_lines
              if "blank board strings:" in line]
    read = [line.split("blank board strings:", 1)[1].strip() for line in text if "blank board strings:" in line]
    if not a.no_strings and (not served or read[:1] != served[:1]):
        print(f"linux-usb guest test: the server gave the blank board the strings {served[:1]}, the guest read {read[:1]}")
        return 1
    if resets < a.resets:
        print(f"linux-usb guest test: {a.resets} port resets in the guest, the board saw {resets} bus resets")
        return 1
    print("linux-usb guest test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
