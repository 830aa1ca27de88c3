#!/usr/bin/env python3
"""The Linux build's console is a code-page-932 console on a UTF-8 terminal:
tazlin-terminal against a board already running the bridge, with a
pseudo-terminal at the far end of the serial line that this test plays as a
Japanese device. A line typed in UTF-8 reaches the device in CP932; a
Shift-JIS line from the device is shown as the right UTF-8, with the
program's own texts; ESC ends, status 0. Keys come from a pipe.

Usage: console_charset_test.py TAZLIN_TERMINAL
"""
import os
import select
import subprocess
import sys
import time
import tty

TYPED = "こんにちは、ｶﾅ"
ANSWERED = "日本語の応答です。ソ表"  # ソ and 表 end in 0x5C, a backslash byte


def read_until(fd, wanted, so_far=b"", timeout=10):
    """Bytes read from fd until they hold wanted (or the time is up)."""
    data = so_far
    deadline = time.monotonic() + timeout
    while wanted not in data and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.05)[0]:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
    return data


def main():
    env = dict(os.environ, TAZLIN_BOARD="bridge", TAZLIN_FAR_END="pty", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    keys_read, keys = os.pipe()
    program = subprocess.Popen([sys.argv[1]], stdin=keys_read, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env)
    os.close(keys_read)
    out = program.stdout.fileno()
    failures = []
    shown = b""
    try:
        told = program.stderr.readline().decode()
        if " at /dev/" not in told:
            raise AssertionError(f"no far-end path on standard error: {told!r}")
        device = os.open(told.split(" at ")[1].split()[0], os.O_RDWR | os.O_NOCTTY)
        tty.setraw(device)
        shown = read_until(out, "(終了はESCキー)\n".encode())
        os.write(keys, (TYPED + "\n").encode())
        got = read_until(device, b"\r")
        sent = TYPED.encode("cp932") + b"\r"
        if got != sent:
            failures.append(f"the device received {got!r}, expected {sent!r}")
        os.write(device, ANSWERED.encode("cp932") + b"\r")
        shown = read_until(out, ANSWERED.encode() + b"\n", shown)
        os.write(keys, b"\x1b")
        shown = read_until(out, "[ 何かキーを押して下さい ]\n".encode(), shown)
        os.write(keys, b"x")
        os.close(keys)
        shown += program.stdout.read()
        status = program.wait(timeout=10)
        os.close(device)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    expected = ("シリアル通信を開始します。通信速度=9600bps (終了はESCキー)\n" + TYPED + "\r\n" + ANSWERED + "\n"
                "シリアル通信を終了しました。\n[ 何かキーを押して下さい ]\n")
    text = shown.decode("utf-8", errors="replace")
    if not text.endswith(expected):
        failures.append(f"the console shows {text!r}")
    if status != 0:
        failures.append(f"exit status {status}")
    print("\n".join(failures) if failures else "console charset test: CP932 in, UTF-8 out, both ways")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
