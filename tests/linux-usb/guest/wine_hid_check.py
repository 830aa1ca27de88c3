#!/usr/bin/env python3
"""The Windows program under Wine's own HID stack in the Linux guest, where
the bridge is a hidraw node of the guest's kernel and no EZ-USB or HID
virtual-COM-port driver exists: winebus lists it from udev, and a program
finds it through SetupAPI and hid.dll. Runs chrooted in the root that
wine_root.sh makes, with the host's python3.

udevd starts first (the bridge arrives while Wine's services run). Wine
boots its services while the blank board gets the firmware through usbfs
(bridge-pty --download: Wine's winusb.dll is all stubs). Then, in that one
Wine session, each program runs on a pty, the bridge set to 57600 bps
through hidraw before, so that the 9600 bps 8N1 the feature report must
read afterwards is the program's doing.

  wine_hid_check.py [--terminal=EXE] [--probe=EXE]

The terminal's console is checked byte for byte; the probe
(wine_hid_probe.exe) is the test's own, whose lines tell Wine's side from
the program's. Each runs in turn, the bridge preset to 57600 bps before
each. Exit status 0 when all passed."""
import fcntl
import os
import queue
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, "/tests/wine")
from host_texts import CLOSING, OPENING, PRESS_A_KEY, START_LINE, USING_HID  # noqa: E402
from wine_session import (ENTER, ESC, Step, WineError, WineSession, _quiet, _status_and_errors,  # noqa: E402
                          console_bytes, result_failures, wine_environment)

WORK = Path("/work")
BRIDGE_PTY = "/guest-bin/bridge-pty"
FEATURE_9600 = bytes([0x80, 0x25, 0x00, 0x00, 0x03])
FEATURE_57600 = bytes([0x00, 0xE1, 0x00, 0x00, 0x03])
LINE = "hello through winebus and the bridge"
# No bridge port is listed (Wine lists only the machine's own serial ports)
# and Wine has no EZ-USB driver: the terminal says the board was not found
# or already has its firmware, takes the bridge's HID interface, and a typed
# line shows as typed, then again as it comes back through the loopback plug.
TERMINAL_OUTPUT = (console_bytes(*OPENING, USING_HID, START_LINE) + f"{LINE}\r\r\n".encode()
                   + console_bytes(f"{LINE}\n", CLOSING))
TERMINAL_STEPS = [
    Step(console_bytes(START_LINE), LINE + ENTER),
    # The line break after the line that came back is not flushed: wait for
    # its last letter, then give its CR time to come off the bridge.
    Step(f"{LINE}\r\r\n{LINE}".encode(), ESC, settle=3.0),
    Step(console_bytes(PRESS_A_KEY), "x"),
]
failures: list[str] = []


def uptime() -> float:
    with open("/proc/uptime") as f:
        return float(f.read().split()[0])


def say(text: str) -> None:
    print(f"[{uptime():7.3f}] {text}", flush=True)


def fail(text: str) -> None:
    failures.append(text)
    say(f"FAIL: {text}")


def start_udevd(timeout: float = 60) -> None:
    """udevd, for winebus to hear of the bridge when it arrives. (udevadm
    trigger and settle do nothing in a chroot: see udev_has_processed.)"""
    subprocess.run(["/usr/lib/systemd/systemd-udevd", "--daemon"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists("/run/udev/control"), timeout, "udevd's control socket")


def wait_for(condition, timeout: float, what: str) -> bool:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            fail(f"no {what} within {timeout:.0f} s")
            return False
        time.sleep(0.05)
    return True


def udev_has_processed(node: str, timeout: float = 60) -> bool:
    """True once udevd has handled the node's arrival (its database entry is
    there), so that winebus has been told of it."""
    number = os.stat(node).st_rdev
    entry = f"/run/udev/data/c{os.major(number)}:{os.minor(number)}"
    return wait_for(lambda: os.path.exists(entry), timeout, f"udev database entry for {node}")


class PreparedWineSession(WineSession):
    """A session on the prefix prepared on the host, used in place: the
    guest's overlay keeps what Wine writes."""

    def start(self, timeout=300):
        self.env = wine_environment(self.work_dir)
        if _quiet(["wineserver", "-p"], self.env, timeout) != 0:
            raise WineError("wineserver -p failed")
        status, said = _status_and_errors(["wine", "cmd", "/c", "exit"], self.env, timeout)
        if status != 0:
            raise WineError(f"booting the prefix failed; Wine said: {said[-2000:].decode(errors='replace')}")


def download_firmware(timeout: float = 120) -> str:
    """The blank board given the firmware by bridge-pty through usbfs; the
    bridge's hidraw node once it is back, or "" (and said)."""
    server = subprocess.Popen([BRIDGE_PTY, "--bridge", "auto", "--download"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    lines: queue.Queue = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.rstrip("\n")) for line in server.stdout], daemon=True).start()
    node = ""
    deadline = time.monotonic() + timeout
    try:
        while not node and time.monotonic() < deadline:
            try:
                line = lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            say(line)
            if line.startswith("bridge-pty: bridge /dev/hidraw"):
                node = line.split()[-1]
    finally:
        server.terminate()
        server.wait(timeout=30)
    if not node:
        fail(f"bridge-pty did not bring the bridge up within {timeout:.0f} s")
    return node


def hid_ioctl(number: int, length: int) -> int:
    """HIDIOCSFEATURE (6) / HIDIOCGFEATURE (7) for a buffer of `length` bytes."""
    return (3 << 30) | (length << 16) | (ord("H") << 8) | number


def feature(node: str, report: bytes | None = None) -> bytes:
    """Sets the feature report (report id 0 first) when given; returns it as read back."""
    fd = os.open(node, os.O_RDWR)
    try:
        if report is not None:
            fcntl.ioctl(fd, hid_ioctl(6, 1 + len(report)), bytes([0]) + report)
        buffer = bytearray(1 + len(FEATURE_9600))
        fcntl.ioctl(fd, hid_ioctl(7, len(buffer)), buffer)
        return bytes(buffer[1:])
    finally:
        os.close(fd)


def check_probe(result) -> None:
    text = result.output.decode(errors="replace")
    for line in text.splitlines():
        say(f"probe | {line}")
    if result.status != 0:
        fail(f"the probe ended with status {result.status}")
    for step in ("probe: bridge 04B4:5502 at \\\\?\\hid#", "probe: speed 9600 bps set and read back",
                 "bytes out in an OUT report and back from the loopback plug"):
        if step not in text:
            fail(f"the probe did not say \"{step}\"")


def check_terminal(result) -> None:
    failures_here = result_failures(result, TERMINAL_OUTPUT, 0)
    for failure in failures_here:
        fail(f"the terminal under Wine: {failure}")
    if not failures_here:
        say(f"the terminal under Wine: its console byte for byte, status 0 ({len(result.output)} bytes)")


def run_program(session: WineSession, node: str, kind: str, exe: Path) -> None:
    """One program under the running session: the bridge preset to 57600 bps,
    the program run and checked, then the speed it set read back."""
    feature(node, FEATURE_57600)
    started = uptime()
    result = session.run(exe, TERMINAL_STEPS if kind == "terminal" else [], timeout=180)
    print(f"figure: {exe.name} ran {uptime() - started:.1f} s under Wine", flush=True)
    (check_terminal if kind == "terminal" else check_probe)(result)
    speed = feature(node)
    if speed != FEATURE_9600:
        fail(f"the bridge's feature report reads {speed.hex(' ')} after {exe.name}, not 9600 bps 8N1")
    else:
        say(f"the bridge's feature report reads 9600 bps 8N1 after {exe.name} (preset to 57600)")


def main() -> int:
    options = [arg.removeprefix("--").split("=", 1) for arg in sys.argv[1:]]
    programs = [(kind, Path(path)) for kind, path in options if kind in ("terminal", "probe")]
    if len(programs) != len(options) or not programs:
        fail(f"usage: wine_hid_check.py [--terminal=EXE] [--probe=EXE]; got {sys.argv[1:]}")
        return 1
    t0 = uptime()
    start_udevd()
    say(f"udevd up in {uptime() - t0:.2f} s")
    session = PreparedWineSession(WORK, WORK)
    booted: list = []

    def boot() -> None:
        try:
            session.start()
            booted.append(uptime())
        except WineError as error:
            booted.append(error)

    boot_started = uptime()
    booting = threading.Thread(target=boot)
    booting.start()
    node = download_firmware()
    booting.join()
    try:
        if isinstance(booted[0], WineError):
            fail(str(booted[0]))
        else:
            print(f"figure: Wine's services up {booted[0] - boot_started:.1f} s after their start", flush=True)
        if not failures and udev_has_processed(node):
            for kind, exe in programs:
                run_program(session, node, kind, exe)
    except WineError as error:
        fail(str(error))
    finally:
        session.stop()
    say(f"{len(failures)} failed checks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
