"""Starts board-sim for a test and stops it again. Python 3 standard library only.

    with BoardSim(board_sim_path, far_end="pty") as board:
        board.com_port      # the pty path of the bridge's COM port
        board.far_end       # the far end's pty path (far_end="pty"), else None
        board.wait_for_line("board-sim: speed 9600 bps")
        board.wait_for_error("board-sim: script line ")  # a line on standard error

board-sim prints its ports once the bridge is on the emulated bus and
listed; its later lines (speed changes) are collected by a reader thread.
Leaving the block sends SIGTERM and checks that it ends cleanly: the line
"board-sim: stopped" and status 0 (BoardSimError otherwise).
"""

import queue
import signal
import subprocess
import sys
import threading
import time


class BoardSimError(RuntimeError):
    """board-sim did not start, or did not end cleanly."""


class BoardSim:
    def __init__(self, program, far_end="loopback", far_end_speed=9600, start_timeout=30):
        self.command = [str(program), "--far-end", far_end, "--far-end-speed", str(far_end_speed)]
        self.start_timeout = start_timeout
        self.expect_far_end = far_end == "pty"
        self.process = None
        self.com_port = None
        self.far_end = None
        self.lines = []
        self._queue = queue.Queue()
        self.errors = []
        self._errors = queue.Queue()

    def __enter__(self):
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()
        try:
            self.com_port = self.wait_for_line("board-sim: COM port ").split()[-1]
            if self.expect_far_end:
                self.far_end = self.wait_for_line("board-sim: far end ").split()[3]
        except BaseException:
            self.process.kill()
            self.process.wait()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _read(self):
        for line in self.process.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def _read_errors(self):
        for line in self.process.stderr:
            sys.stderr.write(line)  # still shown, as without the pipe
            self._errors.put(line.rstrip("\n"))

    def wait_for_error(self, start, timeout=5):
        """The first line on standard error that begins with start."""
        deadline = time.monotonic() + timeout
        while not any(line.startswith(start) for line in self.errors):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise BoardSimError(f"board-sim told no error starting {start!r}; errors: {self.errors}")
            try:
                self.errors.append(self._errors.get(timeout=remaining))
            except queue.Empty:
                continue
        return next(line for line in self.errors if line.startswith(start))

    def wait_for_line(self, start, timeout=None):
        """The first line not yet seen that begins with start."""
        deadline = time.monotonic() + (timeout or self.start_timeout)
        for line in self.lines:
            if line.startswith(start):
                self.lines.remove(line)
                return line
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise BoardSimError(f"board-sim printed no line starting {start!r}; lines: {self.lines}")
            try:
                line = self._queue.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise BoardSimError(f"board-sim ended (status {self.process.wait()}) before {start!r}")
            if line.startswith(start):
                return line
            self.lines.append(line)

    def stop(self, timeout=10):
        """SIGTERM, then check the clean end."""
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired as error:
            self.process.kill()
            self.process.wait()
            raise BoardSimError("board-sim did not end on SIGTERM") from error
        self.wait_for_line("board-sim: stopped", timeout=5)
        if status != 0:
            raise BoardSimError(f"board-sim ended with status {status}")
