#!/usr/bin/env python3
"""tazlin-terminal in its default world with the world's settings of the
environment: a board that already runs the bridge (TAZLIN_BOARD=bridge) and
a pseudo-terminal at the far end of its serial line (TAZLIN_FAR_END=pty),
which this test plays as the device. The program tells on standard error
where the far end is; a typed line reaches the device as its bytes and CR,
what the device answers is shown, ESC ends, status 0. The keys come from a
pipe (LF counts as Enter), so no terminal is needed.

Usage: pty_far_end_test.py TAZLIN_TERMINAL
"""
import os
import select
import subprocess
import sys
import time
import tty


def read_until(fd, end, timeout=10):
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(end) and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.05)[0]:
            data += os.read(fd, 1024)
    return data


def main():
    env = dict(os.environ, TAZLIN_BOARD="bridge", TAZLIN_FAR_END="pty")
    keys_read, keys = os.pipe()
    program = subprocess.Popen([sys.argv[1]], stdin=keys_read, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env)
    os.close(keys_read)
    failures = []
    try:
        told = program.stderr.readline().decode()
        if " at /dev/" not in told:
            raise AssertionError(f"no far-end path on standard error: {told!r}")
        device = os.open(told.split(" at ")[1].split()[0], os.O_RDWR | os.O_NOCTTY)
        tty.setraw(device)
        os.write(keys, b"status?\n")
        got = read_until(device, b"\r")
        if got != b"status?\r":
            failures.append(f"the device received {got!r}, expected b'status?\\r'")
        os.write(device, b"all well\r\n")
        time.sleep(0.5)
        os.write(keys, b"\x1b")
        time.sleep(0.3)
        os.write(keys, b"x")
        os.close(keys)
        output = program.stdout.read().decode()
        status = program.wait(timeout=10)
        os.close(device)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    expected_tail = ("通信ポートはCOM3です。\nシリアル通信を開始します。通信速度=9600bps (終了はESCキー)\n"
                     "status?\r\nall well\n\nシリアル通信を終了しました。\n[ 何かキーを押して下さい ]\n")
    if not output.endswith(expected_tail) or "EZ-USBボードが見つからないか" not in output:
        failures.append(f"the console shows {output!r}")
    if status != 0:
        failures.append(f"exit status {status}")
    print("\n".join(failures) if failures else "pty far end test: the device's side of the default world")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
