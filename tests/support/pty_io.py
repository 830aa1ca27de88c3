"""Serial-line helpers shared by the Python system tests: a pty opened as a
serial port, reads that wait for an expected end, and tazlin-terminal started
in its default world with the far end of its serial line on a pty that the
test plays as the device. Python 3 standard library only.

    with TerminalWithPtyFarEnd(program) as run:
        os.write(run.keys, b"status?\\n")          # keys come from a pipe
        got = read_until(run.device, b"\\r")       # the far end, raw
        rest, status = run.finish()              # keys closed, output read
"""

import os
import select
import subprocess
import time
import tty


def open_port(path):
    """Open a pty path as a serial port would be: raw, no controlling terminal."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def read_until(fd, wanted, so_far=b"", timeout=10):
    """so_far and the bytes read from fd until they hold wanted, the end of
    the input or the timeout; the caller checks what came."""
    data = so_far
    deadline = time.monotonic() + timeout
    while wanted not in data and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.05)[0]:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
    return data


class TerminalWithPtyFarEnd:
    """tazlin-terminal with a board already running the bridge and a pty far
    end (TAZLIN_BOARD=bridge, TAZLIN_FAR_END=pty, plus env). The program says
    on standard error where the far end is; entering opens it as device.
    Leaving kills a program that has not ended."""

    def __init__(self, program, **env):
        self.command = [str(program)]
        self.env = dict(os.environ, TAZLIN_BOARD="bridge", TAZLIN_FAR_END="pty", **env)
        self.process = None
        self.keys = None
        self.device = None

    def __enter__(self):
        keys_read, self.keys = os.pipe()
        self.process = subprocess.Popen(self.command, stdin=keys_read, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=self.env)
        os.close(keys_read)
        try:
            told = self.process.stderr.readline().decode()
            if " at /dev/" not in told:
                raise AssertionError(f"no far-end path on standard error: {told!r}")
            self.device = open_port(told.split(" at ")[1].split()[0])
        except BaseException:
            self._kill()
            raise
        return self

    def __exit__(self, *exc):
        self._kill()

    @property
    def output(self):
        """The program's standard output, as a file descriptor."""
        return self.process.stdout.fileno()

    def finish(self, timeout=10):
        """Close the keys; the rest of the output and the exit status."""
        os.close(self.keys)
        rest = self.process.stdout.read()
        status = self.process.wait(timeout=timeout)
        os.close(self.device)
        return rest, status

    def _kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
