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
import sys
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "support"))
from host_texts import CLOSING, PRESS_A_KEY, START_LINE, up_to_start_line  # noqa: E402
from outcome import report  # noqa: E402
from pty_far_end import run_with_pty_far_end  # noqa: E402
from wine_session import ENTER, ESC, Step, console_bytes, result_failures  # noqa: E402

# What the device sends, and what the console shows of it ("\n" as "\r\n").
ANSWER = b"\x01\x07A\tB\x08C\x1f\rD\nE\x7f\x1b[2J" + "漢字".encode("cp932") + b"!"
SHOWN = b"A\tB\x08C\r\nD\r\nE\x7f[2J" + "漢字".encode("cp932") + b"!"
EXPECTED = up_to_start_line(5) + b"go\r\r\n" + SHOWN + console_bytes(CLOSING)


def main():
    exe, template, work, board_sim = sys.argv[1:5]
    steps = [
        Step(console_bytes(START_LINE), "go" + ENTER),
        Step(b"!", ESC),
        Step(console_bytes(PRESS_A_KEY), "x"),
    ]
    result, received = run_with_pty_far_end(exe, template, work, board_sim, steps, cue=b"go\r", answer=ANSWER)
    failures = result_failures(result, EXPECTED, 0)
    if received != b"go\r":
        failures.append(f"the device received {received!r}, expected b'go\\r'")
    return report(failures, "Wine display-filter test: every class of byte shown as the filter says")


if __name__ == "__main__":
    sys.exit(main())
