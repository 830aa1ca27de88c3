#!/usr/bin/env python3
"""Keys typed on a real terminal (a tmux pane, UTF-8) into tazlin-terminal
against a board already running the bridge and the loopback plug: a, then
Ctrl-Space (a NUL), b and 燹 (CP932 E0 9F, whose second byte is also
Alt+End's code), 日本, Backspace, 語, Up, Enter. The NUL and Up are left
out without taking a key with them, 燹 is kept, and Backspace takes back 本
whole, both its columns: the screen shows the line ab燹日語 twice, as typed
and as it comes back through the firmware and the plug.

Usage: terminal_keys_test.py TAZLIN_TERMINAL
"""
import os
import shlex
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from readme_run_test import ENDED, PRESS_A_KEY, START, Pane  # noqa: E402

LINE = "ab燹日語"


def main():
    program = sys.argv[1]
    env = dict(os.environ, TAZLIN_BOARD="bridge", LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")
    env.pop("TMUX", None)
    pane = Pane(f"{shlex.quote(program)}; echo \"ended with status $?\"; sleep 60", env)
    try:
        pane.wait_for(lambda s: START in s, "the start line", 60)
        for keys in (["-l", "a"], ["C-Space"], ["-l", "b燹日本"], ["BSpace"], ["-l", "語"], ["Up"], ["Enter"]):
            pane.keys(*keys)
        pane.wait_for(lambda s: s.count(LINE) >= 2, "the line twice", 10)
        pane.keys("Escape")
        pane.wait_for(lambda s: ENDED in s and PRESS_A_KEY in s, "the closing lines", 10)
        pane.keys("x")
        screen = pane.wait_for(lambda s: "ended with status" in s, "the program's end", 10)
    except AssertionError as failure:
        print(failure)
        return 1
    finally:
        pane.close()
    failures = []
    if "ended with status 0" not in screen:
        failures.append("the program did not end with status 0")
    if screen.splitlines().count(LINE) != 2:
        failures.append(f"the line should stand on two lines of its own (echo and return): {screen!r}")
    print("\n".join(failures) if failures else "terminal keys test: NUL, 0xE0 kanji, Backspace and Up on a real terminal")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
