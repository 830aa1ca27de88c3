#!/usr/bin/env python3
"""The Windows build under Wine against board-sim whose far end is a second
pty that this test plays as the device, recording what it receives. Keys as
a user gives them:
- three lines pasted at once arrive as three lines (keys read while a line
  is sent are kept for the next);
- Up, Left and F1 typed inside a line leave it as typed without them (both
  bytes of such a key are left out);
- ESC pasted after a line cuts its send (a CR still follows) and is used
  up: the terminal goes on, and another ESC at the editor ends it.

The echo's CR and line break are not flushed to the piped output before the
line is sent, so ESC follows the echo after a second, once the send is done.

Usage: typing_test.py PROGRAM.exe TEMPLATE_DIR WORK_DIR BOARD_SIM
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

UP, LEFT, F1 = "\x1b[A", "\x1b[D", "\x1bOP"


def main():
    exe, template, work, board_sim = sys.argv[1:5]
    failures = []
    cases = [
        ("a paste of three lines",
         [Step(console_bytes(START_LINE), "line1\rline2\rline3\r"),
          Step(b"line3\r", ESC, settle=1.0), Step(console_bytes(PRESS_A_KEY), "x")],
         b"line1\r\r\nline2\r\r\nline3\r\r\n", b"line1\rline2\rline3\r"),
        ("Up, Left and F1 inside a line",
         [Step(console_bytes(START_LINE), "ab" + UP + "c" + LEFT + "d" + F1 + "e" + ENTER),
          Step(b"abcde\r", ESC, settle=1.0), Step(console_bytes(PRESS_A_KEY), "x")],
         b"abcde\r\r\n", b"abcde\r"),
        ("a line and ESC pasted at once",
         [Step(console_bytes(START_LINE), "abc" + ENTER + ESC), Step(b"abc\r", ESC, settle=1.0),
          Step(console_bytes(PRESS_A_KEY), "x")],
         b"abc\r\r\n", b"a\r"),
    ]
    for n, (what, steps, shown, sent) in enumerate(cases):
        result, received = run_with_pty_far_end(exe, template, Path(work) / str(n), board_sim, steps)
        failures += [f"{what}: {f}" for f in
                     result_failures(result, up_to_start_line(5) + shown + console_bytes(CLOSING), 0)]
        if received != sent:
            failures.append(f"{what}: the device received {received!r}, expected {sent!r}")
    return report(failures, "Wine typing test: pasted lines kept, cursor and function keys left out")


if __name__ == "__main__":
    sys.exit(main())
