#!/usr/bin/env python3
"""The README's Windows command as a user runs it: scripts/run-windows.sh
--board-sim in a tmux pane. The program's Japanese lines show on the UTF-8
screen while it runs (not only once it has ended), a typed line comes back
through board-sim's bridge and loopback plug, one ESC ends the terminal as
on Windows (Wine's console alone would hold it), and the script ends with
the program's status 0.

Usage: readme_run_windows_test.py REPO_DIR BUILD_DIR
"""
import sys

from readme_run_test import ENDED, PRESS_A_KEY, START, script_pane

LINE = "hello from wine"


def main():
    repo, build = sys.argv[1:3]
    pane = script_pane(repo, build, "scripts/run-windows.sh --board-sim")
    failures = []
    try:
        # A first run makes the prefix (about 20 s).
        pane.wait_for(lambda s: START in s, "the start line while the program runs", 150)
        pane.keys("-l", LINE)
        pane.keys("Enter")
        pane.wait_for(lambda s: s.count(LINE) >= 2, "the line echoed and back", 15)
        pane.keys("Escape")
        pane.wait_for(lambda s: ENDED in s and PRESS_A_KEY in s, "the closing lines", 15)
        pane.keys("x")
        screen = pane.wait_for(lambda s: "run-windows.sh ended with status" in s, "the end of the script", 30)
    finally:
        pane.close()
    if "run-windows.sh ended with status 0" not in screen:
        failures.append("run-windows.sh did not end with status 0")
    if "COM5 is board-sim's /dev/pts/" not in screen:
        failures.append("the screen does not tell which pty COM5 is")
    if "通信ポートはCOM5です。" not in screen:
        failures.append("the program did not find COM5")
    print("\n".join(failures + ["screen:", screen]) if failures else "run-windows.sh: live, recoded, against board-sim")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
