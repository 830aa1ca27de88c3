#!/usr/bin/env python3
"""The command lines of board-sim, bridge-pty and usbip-board as a user types
them: what each says to a bad or odd command line, with which status, and
that none of them hangs on it; then a scripted far end that meets a byte
its script did not expect tells it on standard error.

Usage: command_line_test.py BOARD_SIM BRIDGE_PTY USBIP_BOARD
"""
import os
import select
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "support"))
from board_sim_process import BoardSim, BoardSimError  # noqa: E402
from outcome import report  # noqa: E402
from pty_io import open_port  # noqa: E402


def cases(board_sim, bridge_pty, usbip_board, work):
    """(command, status, text the output must hold)"""
    script_dir = work / "scripts"
    script_dir.mkdir()
    plain = work / "plain-file"
    plain.write_text("not a node\n")
    return [
        ([board_sim, "--bogus"], 2, "board-sim: unknown option --bogus\n"),
        ([board_sim, "--far-end", "pty", "--bogus"], 2, "board-sim: unknown option --bogus\n"),
        ([board_sim, "--far-end"], 2, "board-sim: missing value after --far-end\n"),
        ([board_sim, "--download"], 2, "unknown option --download (a real bridge is served by bridge-pty)"),
        ([board_sim, "--far-end", f"script:{script_dir}"], 2, f"{script_dir} is a directory, not a script"),
        ([board_sim, "--help"], 0, "EXPECTED => ANSWER"),
        ([bridge_pty, "--bogus"], 2, "bridge-pty: unknown option --bogus\n"),
        ([bridge_pty, "--bridge"], 2, "bridge-pty: missing value after --bridge\n"),
        ([bridge_pty, "--bridge", "/dev/null"], 1, "bridge-pty: /dev/null is not a hidraw node"),
        ([bridge_pty, "--bridge", str(plain), "--download"], 1, f"bridge-pty: {plain} is not a hidraw node"),
        ([bridge_pty, "--help"], 0, "usage: bridge-pty"),
        ([usbip_board, "--help"], 0, "usage: usbip-board --connect SOCKET"),
        ([usbip_board, "--connect", str(work / "s"), "--bogus"], 2, "usbip-board: unknown option --bogus\n"),
        ([usbip_board, "--connect", str(work / "none")], 1, f"usbip-board: no socket at {work / 'none'}"),
        ([usbip_board, "--connect", str(plain)], 1, f"usbip-board: {plain} is not a socket"),
    ]


def main():
    board_sim, bridge_pty, usbip_board = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        # No real board is looked at: discovery reads an empty tree.
        env = dict(os.environ, TAZLIN_USB_ROOT=str(work / "root"))
        for command, status, text in cases(board_sim, bridge_pty, usbip_board, work):
            shown = " ".join(Path(command[0]).name if i == 0 else a for i, a in enumerate(command))
            try:
                done = subprocess.run(command, capture_output=True, text=True, timeout=10, env=env)
            except subprocess.TimeoutExpired:
                failures.append(f"{shown}: still running after 10 s")
                continue
            output = done.stdout + done.stderr
            if done.returncode != status or text not in output:
                failures.append(f"{shown}: status {done.returncode}, said {output!r}; "
                                f"expected status {status} and {text!r}")

        # A socket nobody listens on: told once, tried again.
        lonely = work / "lonely.sock"
        bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        bound.bind(str(lonely))
        server = subprocess.Popen([usbip_board, "--connect", str(lonely)], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        try:
            told = server.stderr.readline() if select.select([server.stderr], [], [], 10)[0] else "nothing in 10 s"
            if not told.startswith(f"usbip-board: {lonely} refuses the connection"):
                failures.append(f"usbip-board on a socket nobody listens on said {told!r}")
        finally:
            server.terminate()
            server.wait(timeout=10)
            bound.close()

        script = work / "device.script"
        script.write_text("# the device answers ping\nping\\r => pong\\r\\n\n")
        with BoardSim(board_sim, far_end=f"script:{script}") as board:
            fd = open_port(board.com_port)
            try:
                os.write(fd, b"pinx\r")
                try:
                    told = board.wait_for_error("board-sim: script line ", timeout=5)
                except BoardSimError as error:
                    told = str(error)
                expected = ("board-sim: script line 2: expected 0x67 ('g'), byte 4 of its EXPECTED, got 0x78 ('x'); "
                            "the scripted device answers nothing more for the rest of the run")
                if told != expected:
                    failures.append(f"script mismatch told as {told!r}, expected {expected!r}")
            finally:
                os.close(fd)
    return report(failures, "tools' command lines: messages and statuses, and a script's unexpected byte told")


if __name__ == "__main__":
    sys.exit(main())
