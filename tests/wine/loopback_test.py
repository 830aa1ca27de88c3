#!/usr/bin/env python3
"""The Windows build under Wine against board-sim with a loopback plug: the
bridge's port listed as "\\Device\\Tazlin0" = "COM5" and mapped to board-sim's
pty. Wine has no EZ-USB driver, so the program says the board was not found
or already has its firmware; then the port message naming COM5, the start
line with 9600, a typed line echoed locally and shown again as it comes back
through the HID driver model, the firmware and the plug, ESC, the closing
lines and status 0. The console bytes are compared with the texts in CP932,
and board-sim must have passed 9600 bps on to the bridge (SET_REPORT): it
starts the bridge at 57600 bps, so that the program's 9600 is a change.

Usage: loopback_test.py PROGRAM.exe TEMPLATE_DIR WORK_DIR BOARD_SIM
"""
import sys
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "support"))
sys.path.insert(0, str(here.parent / "board_sim"))
from board_sim_process import BoardSim  # noqa: E402
from host_texts import CLOSING, PRESS_A_KEY, START_LINE, up_to_start_line  # noqa: E402
from outcome import report  # noqa: E402
from wine_session import ENTER, ESC, SERIALCOMM, Step, WineSession, console_bytes, result_failures  # noqa: E402

EXPECTED = up_to_start_line(5) + b"hello bridge\r\r\n" + console_bytes("hello bridge\n", CLOSING)


def main():
    exe, template, work, board_sim = sys.argv[1:5]
    failures = []
    with BoardSim(board_sim, far_end="loopback", far_end_speed=57600) as board:
        with WineSession(work, template) as wine:
            wine.add_registry_value(SERIALCOMM, r"\Device\Tazlin0", "COM5")
            wine.map_com_port(5, board.com_port)
            result = wine.run(exe, [
                Step(console_bytes(START_LINE), "hello bridge" + ENTER),
                # The CR shown as a line break is not flushed (the filter
                # flushes only printed bytes), and standard output is a pipe:
                # wait for the echo's last letter, then for its CR (1 ms at
                # 9600 bps, and a USB frame) to be taken off the port.
                Step(b"hello bridge\r\r\nhello bridge", ESC, settle=0.5),
                Step(console_bytes(PRESS_A_KEY), "x"),
            ], timeout=60)
        try:
            board.wait_for_line("board-sim: speed 57600 bps", timeout=1)
            board.wait_for_line("board-sim: speed 9600 bps", timeout=1)
        except RuntimeError as error:
            failures.append(f"the bridge was not set to 9600 bps: {error}")
    failures += result_failures(result, EXPECTED, 0)
    return report(failures, "Wine loopback test against board-sim: output, status and speed as expected")


if __name__ == "__main__":
    sys.exit(main())
