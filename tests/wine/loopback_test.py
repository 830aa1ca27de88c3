#!/usr/bin/env python3
"""The Windows build under Wine with a bridge port listed and mapped to a
pseudo-terminal that the test plays as a loopback plug: the port message, the
start line, a typed line echoed locally and shown again as it comes back,
ESC, the closing lines and status 0. This checks the helper's port mapping,
registry values and key feeding (ESC included) on the real program; the
emulated board takes the plug's place in the end-to-end tests.

Usage: loopback_test.py PROGRAM.exe TEMPLATE_DIR WORK_DIR
"""
import os
import select
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from wine_session import (ENTER, ESC, SERIALCOMM, Step, WineSession, console_bytes,  # noqa: E402
                          open_raw_pty, report, result_failures)


START_LINE = "シリアル通信を開始します。通信速度=9600bps (終了はESCキー)\n"
PRESS_A_KEY = "[ 何かキーを押して下さい ]\n"
EXPECTED = console_bytes(
    "<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>\n",
    "\n",
    "EZ-USBボードが見つからないか、既にファーム転送済みです。\n",
    "通信ポートはCOM5です。\n",
    START_LINE,
) + b"hi\r\r\n" + console_bytes("hi\n", "シリアル通信を終了しました。\n", PRESS_A_KEY)


class Loopback(threading.Thread):
    """Sends back every byte written to the pty's slave side."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master = master
        self.received = bytearray()
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                data = os.read(self.master, 1024)
                self.received.extend(data)
                os.write(self.master, data)


def main():
    exe, template, work = sys.argv[1:4]
    master, slave, slave_path = open_raw_pty()
    plug = Loopback(master)
    plug.start()
    try:
        with WineSession(work, template) as wine:
            wine.add_registry_value(SERIALCOMM, r"\Device\Tazlin0", "COM5")
            wine.map_com_port(5, slave_path)
            result = wine.run(exe, [
                Step(console_bytes(START_LINE), "hi" + ENTER),
                # The CR shown as a line break is not flushed (the filter
                # flushes only printed bytes), and standard output is a pipe.
                Step(b"hi\r\r\nhi", ESC),
                Step(console_bytes(PRESS_A_KEY), "x"),
            ], timeout=60)
    finally:
        plug.done.set()
        plug.join()
        os.close(slave)
        os.close(master)
    failures = result_failures(result, EXPECTED, 0)
    if bytes(plug.received) != b"hi\r":
        failures.append(f"the plug received {bytes(plug.received)!r}, expected b'hi\\r'")
    return report(failures, "Wine loopback test: output, status and line as expected")


if __name__ == "__main__":
    sys.exit(main())
