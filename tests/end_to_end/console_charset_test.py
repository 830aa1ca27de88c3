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
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from outcome import report  # noqa: E402
from pty_io import TerminalWithPtyFarEnd, read_until  # noqa: E402

TYPED = "こんにちは、ｶﾅ"
ANSWERED = "日本語の応答です。ソ表"  # ソ and 表 end in 0x5C, a backslash byte


def main():
    failures = []
    with TerminalWithPtyFarEnd(sys.argv[1], LANG="C.UTF-8", LC_ALL="C.UTF-8") as run:
        shown = read_until(run.output, "(終了はESCキー)\n".encode())
        os.write(run.keys, (TYPED + "\n").encode())
        got = read_until(run.device, b"\r")
        sent = TYPED.encode("cp932") + b"\r"
        if got != sent:
            failures.append(f"the device received {got!r}, expected {sent!r}")
        os.write(run.device, ANSWERED.encode("cp932") + b"\r")
        shown = read_until(run.output, ANSWERED.encode() + b"\n", shown)
        os.write(run.keys, b"\x1b")
        shown = read_until(run.output, "[ 何かキーを押して下さい ]\n".encode(), shown)
        os.write(run.keys, b"x")
        rest, status = run.finish()
        shown += rest
    expected = ("シリアル通信を開始します。通信速度=9600bps (終了はESCキー)\n" + TYPED + "\r\n" + ANSWERED + "\n"
                "シリアル通信を終了しました。\n[ 何かキーを押して下さい ]\n")
    text = shown.decode("utf-8", errors="replace")
    if not text.endswith(expected):
        failures.append(f"the console shows {text!r}")
    if status != 0:
        failures.append(f"exit status {status}")
    return report(failures, "console charset test: CP932 in, UTF-8 out, both ways")


if __name__ == "__main__":
    sys.exit(main())
