#!/usr/bin/env python3
"""The README's run command as a new user runs it: scripts/run.sh in a tmux
pane (a real terminal), reading the screen and typing as a person would: wait
for the terminal's start line, type a line and Enter, see it echoed and then
come back through the firmware and the loopback plug, press ESC, see the
closing lines, press a key, and the program ends with status 0. In a built
tree run.sh says nothing about building, and leaves no progress line.

Usage: readme_run_test.py REPO_DIR BUILD_DIR
(BUILD_DIR is handed to run.sh as TAZLIN_BUILD_DIR, so that the test uses
the build it belongs to.)
"""
import os
import shlex
import subprocess
import sys
import tempfile
import time

START = "シリアル通信を開始します。通信速度=9600bps (終了はESCキー)"
ENDED = "シリアル通信を終了しました。"
PRESS_A_KEY = "[ 何かキーを押して下さい ]"
LINE = "hello tazlin"


class Pane:
    """One tmux server of its own with one 100x30 pane running command."""

    def __init__(self, command, env):
        self.socket = os.path.join(tempfile.mkdtemp(prefix="tazlin-tmux-"), "socket")
        self.env = env
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J")

    def wait_for(self, predicate, what, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.screen()
            if predicate(text):
                return text
            time.sleep(0.1)
        raise AssertionError(f"the screen never showed {what}; it shows:\n{self.screen()}")

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env, capture_output=True)


def script_pane(repo, build, script):
    """A Pane in which a user runs `script` (a command line) from repo on a
    UTF-8 terminal, with the test's build as TAZLIN_BUILD_DIR; when it ends
    the pane shows "<its name> ended with status N"."""
    env = dict(os.environ, TAZLIN_BUILD_DIR=build, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")
    env.pop("TMUX", None)
    name = os.path.basename(script.split()[0])
    return Pane(f"cd {shlex.quote(repo)} && {script}; echo \"{name} ended with status $?\"; sleep 60", env)


def main():
    repo, build = sys.argv[1:3]
    pane = script_pane(repo, build, "scripts/run.sh")
    try:
        # Building (nothing to do in a built tree), set-up, then about 5 s of
        # emulated time in real time: download, renumeration, search.
        pane.wait_for(lambda s: START in s, "the start line", 120)
        pane.keys("-l", LINE)
        pane.keys("Enter")
        # Echoed as typed, then shown again as it comes back.
        pane.wait_for(lambda s: s.count(LINE) >= 2, "the line twice", 10)
        time.sleep(0.3)
        pane.keys("Escape")
        pane.wait_for(lambda s: ENDED in s and s.count(PRESS_A_KEY) >= 1, "the closing lines", 10)
        pane.keys("x")
        screen = pane.wait_for(lambda s: "run.sh ended with status" in s, "the end of run.sh", 10)
    finally:
        pane.close()
    failures = []
    if "run.sh ended with status 0" not in screen:
        failures.append("run.sh did not end with status 0")
    if "Building tazlin-terminal in" in screen:
        failures.append("run.sh said it was building in a built tree")
    for text in ("<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>",
                 "ファームウェアをPCからEZ-USBボードに転送しました。",
                 "割り当てられた通信ポートはCOM3です。"):
        if text not in screen:
            failures.append(f"the screen lacks {text!r}")
    if "%]" in screen:
        failures.append("the build's progress line was left on the screen")
    lines = screen.splitlines()
    if lines.count(LINE) != 2:
        failures.append(f"the typed line should stand on two lines of its own (echo and return): {lines!r}")
    print("\n".join(failures + ["screen:", screen]) if failures else "README run test: the terminal as a user sees it")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
