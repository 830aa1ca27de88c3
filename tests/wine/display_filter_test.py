#!/usr/bin/env python3
"""The Windows build under Wine against board-sim whose far end is a second
pty that this test plays as a scripted device: when the typed line "go" and
its CR arrive there, the device answers with a byte of every class of the
display filter, and the console shows them as the filter says: controls
dropped (1, 7, ESC, 0x1F), BS, TAB and other bytes printed, CR as a line
break, LF printed (text mode writes both as CR LF), 0x7F printed, Shift-JIS
pairs passed through.

Usage: display_filter_test.py PROGRAM.exe TEMPLATE_DIR WORK_DIR BOARD_SIM
"""
import os
import select
import sys
import threading
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "board_sim"))
from board_sim_process import BoardSim, open_port  # noqa: E402
from host_texts import CLOSING, PRESS_A_KEY, START_LINE, up_to_start_line  # noqa: E402
from wine_session import ENTER, ESC, SERIALCOMM, Step, WineSession, console_bytes, report, result_failures  # noqa: E402
# What the device sends, and what the console shows of it ("\n" as "\r\n").
ANSWER = b"\x01\x07A\tB\x08C\x1f\rD\nE\x7f\x1b[2J" + "漢字".encode("cp932") + b"!"
SHOWN = b"A\tB\x08C\r\nD\r\nE\x7f[2J" + "漢字".encode("cp932") + b"!"
EXPECTED = up_to_start_line(5) + b"go\r\r\n" + SHOWN + console_bytes(CLOSING)


class ScriptedDevice(threading.Thread):
    """Waits for b"go\\r" on the far end's pty, then sends ANSWER."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.received = bytearray()
        self.done = threading.Event()

    def run(self):
        answered = False
        while not self.done.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                self.received.extend(os.read(self.fd, 1024))
            if not answered and self.received.endswith(b"go\r"):
                os.write(self.fd, ANSWER)
                answered = True


def main():
    exe, template, work, board_sim = sys.argv[1:5]
    with BoardSim(board_sim, far_end="pty", far_end_speed=9600) as board:
        device = ScriptedDevice(open_port(board.far_end))
        device.start()
        try:
            with WineSession(work, template) as wine:
                wine.add_registry_value(SERIALCOMM, r"\Device\Tazlin0", "COM5")
                wine.map_com_port(5, board.com_port)
                result = wine.run(exe, [
                    Step(console_bytes(START_LINE), "go" + ENTER),
                    Step(b"!", ESC),
                    Step(console_bytes(PRESS_A_KEY), "x"),
                ], timeout=60)
        finally:
            device.done.set()
            device.join()
            os.close(device.fd)
    failures = result_failures(result, EXPECTED, 0)
    if bytes(device.received) != b"go\r":
        failures.append(f"the device received {bytes(device.received)!r}, expected b'go\\r'")
    return report(failures, "Wine display-filter test: every class of byte shown as the filter says")


if __name__ == "__main__":
    sys.exit(main())
