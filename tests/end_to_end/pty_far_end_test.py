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
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from outcome import report  # noqa: E402
from pty_io import TerminalWithPtyFarEnd, read_until  # noqa: E402


def main():
    failures = []
    with TerminalWithPtyFarEnd(sys.argv[1]) as run:
        os.write(run.keys, b"status?\n")
        got = read_until(run.device, b"\r")
        if got != b"status?\r":
            failures.append(f"the device received {got!r}, expected b'status?\\r'")
        os.write(run.device, b"all well\r\n")
        time.sleep(0.5)
        os.write(run.keys, b"\x1b")
        time.sleep(0.3)
        os.write(run.keys, b"x")
        output, status = run.finish()
        output = output.decode()
    expected_tail = ("通信ポートはCOM3です。\nシリアル通信を開始します。通信速度=9600bps (終了はESCキー)\n"
                     "status?\r\nall well\n\nシリアル通信を終了しました。\n[ 何かキーを押して下さい ]\n")
    if not output.endswith(expected_tail) or "EZ-USBボードが見つからないか" not in output:
        failures.append(f"the console shows {output!r}")
    if status != 0:
        failures.append(f"exit status {status}")
    return report(failures, "pty far end test: the device's side of the default world")


if __name__ == "__main__":
    sys.exit(main())
