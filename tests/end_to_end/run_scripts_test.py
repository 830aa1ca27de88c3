#!/usr/bin/env python3
"""The run scripts' own behaviour, without building anything:

- the build filter they share (scripts/quiet_build.sh) says "Building ..."
  only when the build does some work, and writes its progress line (carriage
  returns and erase codes) only to a terminal, never into a pipe;
- scripts/run-windows.sh refuses arguments it does not know and a standard
  input that is not a terminal before it sets up or builds anything;
- of board-sim's messages, run_windows.py shows in the terminal only where
  the far end is; the rest (its speed lines, say) stay in its log, as they
  would otherwise land in the middle of the program's console.

Usage: run_scripts_test.py REPO_DIR
"""
import contextlib
import io
import os
import pty
import subprocess
import sys
import tempfile

NINJA_UP_TO_DATE = "[0/2] Re-checking globbed directories...\nninja: no work to do.\n"
MAKE_UP_TO_DATE = "[  0%] Built target firmware\n[100%] Built target tazlin-terminal\n"
WINDOWS_UP_TO_DATE = ("[0/2] Re-checking globbed directories...\n[1/3] Performing build step for 'host_windows'\n"
                      "ninja: no work to do.\n[2/3] No install step for 'host_windows'\n[3/3] Completed 'host_windows'\n")
NINJA_WORK = "[0/2] Re-checking globbed directories...\n[1/2] Building CXX object a.o\n[2/2] Linking CXX executable t\n"
MAKE_WORK = "[  0%] Built target firmware\n[ 50%] Building CXX object a.o\n[100%] Built target t\n"
SAID = "Building the thing in here...\n"

# (build output, building?)
PROGRESS_CASES = [
    (NINJA_UP_TO_DATE, False),
    (MAKE_UP_TO_DATE, False),
    (WINDOWS_UP_TO_DATE, False),
    (NINJA_WORK, True),
    (MAKE_WORK, True),
]


def progress(repo, build_output, stderr_on_terminal):
    """What quiet_build_progress writes to standard error for build_output."""
    command = ["bash", "-c", "source scripts/quiet_build.sh && quiet_build_progress 'the thing' here false"]
    if not stderr_on_terminal:
        return subprocess.run(command, cwd=repo, input=build_output.encode(), capture_output=True,
                              timeout=10).stderr.decode()
    master, slave = pty.openpty()
    process = subprocess.Popen(command, cwd=repo, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    process.communicate(build_output.encode(), timeout=10)
    said = b""
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:  # the slave side has closed
            break
        if not data:
            break
        said += data
    os.close(master)
    return said.decode().replace("\r\n", "\n")  # the pty's own newline translation


def progress_failures(repo):
    failures = []
    for build_output, building in PROGRESS_CASES:
        first_line = build_output.splitlines()[1]
        piped = progress(repo, build_output, stderr_on_terminal=False)
        if piped != (SAID if building else ""):
            failures.append(f"into a pipe, for {first_line!r}...: {piped!r}")
        shown = progress(repo, build_output, stderr_on_terminal=True)
        if not building and shown:
            failures.append(f"on a terminal, with nothing to build ({first_line!r}...): {shown!r}")
        if building and not (shown.startswith(SAID) and "\r[" in shown and shown.endswith("\r\033[K")):
            failures.append(f"on a terminal, building ({first_line!r}...): no progress line, or not cleared: "
                            f"{shown!r}")
    return failures


# (arguments, standard input a terminal?, status, what it says)
WINDOWS_ARGUMENT_CASES = [
    (["--bogus"], True, 2, "unknown argument '--bogus'"),
    (["COM5"], True, 2, "usage: scripts/run-windows.sh [--board-sim"),
    (["--help"], True, 0, "usage: scripts/run-windows.sh [--board-sim"),
    ([], False, 2, "standard input is not a terminal"),
    (["--board-sim", "--far-end", "pty"], False, 2, "standard input is not a terminal"),
]


def run_windows_failures(repo):
    failures = []
    for arguments, on_terminal, status, says in WINDOWS_ARGUMENT_CASES:
        master = slave = None
        if on_terminal:
            master, slave = pty.openpty()
        stdin = slave if on_terminal else subprocess.DEVNULL
        # A build folder that does not exist: a script that went on to build would make it.
        build = os.path.join(repo, "build-run-windows-test-never-made")
        result = subprocess.run(["scripts/run-windows.sh", *arguments], cwd=repo, stdin=stdin, capture_output=True,
                                timeout=10, env=dict(os.environ, TAZLIN_BUILD_DIR=build))
        if on_terminal:
            os.close(slave)
            os.close(master)
        said = (result.stdout + result.stderr).decode()
        if result.returncode != status or says not in said:
            failures.append(f"run-windows.sh {' '.join(arguments)}: status {result.returncode} (expected {status}), "
                            f"said {said!r} (expected {says!r})")
        if os.path.exists(build):
            failures.append(f"run-windows.sh {' '.join(arguments)} went on to build")
    return failures


# What a board-sim with a far-end pty says at once, in one write.
BOARD_SIM_START = ("board-sim: COM port /dev/pts/8\n"
                   "board-sim: far end /dev/pts/9 (9600 bps)\n"
                   "board-sim: speed 9600 bps\n")


def board_sim_shown_failures(repo):
    sys.path.insert(0, os.path.join(repo, "scripts"))
    import run_windows
    with tempfile.TemporaryDirectory() as folder:
        fake = os.path.join(folder, "board-sim")
        with open(fake, "w") as script:
            script.write(f"#!/bin/sh\nprintf '{BOARD_SIM_START}'\nexec sleep 30\n")
        os.chmod(fake, 0o755)
        shown = io.StringIO()
        with contextlib.redirect_stderr(shown):
            process, port = run_windows.start_board_sim(fake, [], os.path.join(folder, "board-sim.log"))
        process.kill()
        process.wait()
    expected = "board-sim: far end /dev/pts/9 (9600 bps)\n"
    if port != "/dev/pts/8" or shown.getvalue() != expected:
        return [f"board-sim's start: port {port!r}, shown {shown.getvalue()!r} (expected {expected!r})"]
    return []


def main():
    repo = sys.argv[1]
    failures = progress_failures(repo) + run_windows_failures(repo) + board_sim_shown_failures(repo)
    print("\n".join(failures) if failures else "run scripts: progress only to a terminal, arguments checked first, board-sim's far end shown alone")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
