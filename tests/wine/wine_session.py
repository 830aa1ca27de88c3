"""Runs the Windows build of the host under Wine, headless, for tests.

Python 3 standard library only. Typical use:

    template = make_template(build_dir / "wine-template")   # once per test run
    with WineSession(work_dir, template) as wine:           # a copy per test
        wine.add_registry_value(SERIALCOMM, r"\\Device\\Tazlin0", "COM5")
        wine.map_com_port(5, "/dev/pts/7")
        result = wine.run(exe, [Step(b"Tazlin >>>", "hello\\r"), Step(None, ESC)])
        assert result.status == 0 and b"..." in result.output

How it works (the facts are in the project's notes on Wine headless):
- A prefix is made once with `wineboot -i` (5 to 15 s) as a template and
  copied per session. The copy hard-links the template's files (700 MB of
  them, which Wine only reads) and copies for real the registry files, which
  the wineserver writes: a session costs a few MB of disk, under a second.
- A session keeps Wine's files in its own folder (HOME, TMPDIR: the
  wineserver's socket lives there), starts a persistent wineserver and boots
  the services once with all stdio on /dev/null, so that a program start
  costs 0.1 s and no service holds the program's output pipe.
- A program runs with a new pseudo-terminal as its controlling terminal and
  standard input (the only way Wine's console gives it keys), its standard
  output to a pipe (the bytes exactly as printed, CP932, "\\n" as "\\r\\n").
  The pty's own output (Wine's console renderer) is drained and kept apart.
- Keys are typed by steps: each waits until the output holds some bytes,
  then until the pty has left canonical mode (keys typed earlier are cooked),
  then types its keys. ESC is written twice (Wine holds a lone ESC as an Alt
  prefix); Enter is "\\r".
- Everything has a timeout; stop() kills the server with `wineserver -k` and
  waits for it.
"""

import dataclasses
import fcntl
import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import termios
import time
import tty
from pathlib import Path

SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
ESC = "\x1b"
ENTER = "\r"


class WineError(RuntimeError):
    """Wine could not be set up, or a program did not finish in time."""


def wine_environment(work_dir):
    """The environment that keeps Wine's files in work_dir and Wine quiet."""
    work_dir = Path(work_dir)
    home = work_dir / "home"
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(
        WINEPREFIX=str(work_dir / "prefix"),
        HOME=str(home),
        TMPDIR=str(work_dir / "tmp"),
        XDG_CACHE_HOME=str(home / ".cache"),
        XDG_CONFIG_HOME=str(home / ".config"),
        XDG_DATA_HOME=str(home / ".local" / "share"),
        WINEDEBUG="-all",
        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d",
    )
    for folder in (home, work_dir / "tmp"):
        folder.mkdir(parents=True, exist_ok=True)
    return env


def _quiet(command, env, timeout):
    """Run a Wine tool with all stdio on /dev/null; its exit status."""
    try:
        return subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired as error:
        raise WineError(f"{command[0]} did not finish within {timeout} s") from error


def _status_and_errors(command, env, timeout):
    """Run a Wine tool with stdin and stdout on /dev/null; its exit status and
    what it wrote to standard error. The errors go to a file, not a pipe: the
    services a boot starts inherit the descriptor and outlive the command."""
    with tempfile.TemporaryFile() as errors:
        try:
            status = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=errors, timeout=timeout).returncode
        except subprocess.TimeoutExpired as error:
            raise WineError(f"{command[0]} did not finish within {timeout} s") from error
        errors.seek(0)
        return status, errors.read()


def make_template(template_dir, timeout=180):
    """Make a fresh, booted Wine prefix in template_dir (replacing one that is
    there) and return its folder, for WineSession to copy."""
    template_dir = Path(template_dir)
    shutil.rmtree(template_dir, ignore_errors=True)
    template_dir.mkdir(parents=True)
    env = wine_environment(template_dir)
    try:
        if _quiet(["wineboot", "-i"], env, timeout) != 0:
            raise WineError("wineboot -i failed")
    finally:
        _quiet(["wineserver", "-k"], env, 30)
        _quiet(["wineserver", "-w"], env, 30)
    if not (template_dir / "prefix" / "system.reg").exists():
        raise WineError("wineboot made no prefix")
    return template_dir


@dataclasses.dataclass
class Step:
    """Type keys once the program's output holds wait_for (None: at once),
    and `settle` seconds more have passed (for output that is not flushed)."""
    wait_for: bytes | None
    keys: str | bytes
    settle: float = 0.0


@dataclasses.dataclass
class Result:
    output: bytes     # what the program wrote to standard output
    status: int       # its exit status
    console: bytes    # what Wine's console renderer wrote to the pty


def console_bytes(*texts):
    """The bytes a Windows console program prints for texts: code page 932,
    with msvcrt's text mode writing each "\n" as "\r\n"."""
    return "".join(texts).replace("\n", "\r\n").encode("cp932")


def result_failures(result, expected_output, expected_status):
    """What differs between a program's result and the expected one, as lines."""
    failures = []
    if result.output != expected_output:
        failures.append(f"output differs:\n  expected {expected_output!r}\n  got      {result.output!r}")
    if result.status != expected_status:
        failures.append(f"exit status {result.status}, expected {expected_status}")
    return failures


def key_bytes(keys):
    """The bytes to type for keys: a lone ESC doubled, as Wine needs; an ESC
    that begins a terminal's key sequence (ESC [ or ESC O: cursor and
    function keys) as it is."""
    data = keys.encode("latin-1") if isinstance(keys, str) else bytes(keys)
    return re.sub(rb"\x1b(?![\[O])", b"\x1b\x1b", data)


def copy_prefix(template, prefix):
    """Copy a prefix: its files hard-linked to the template's where the file
    system allows, the registry files (rewritten by the wineserver) copied."""
    def link_or_copy(source, destination):
        try:
            os.link(source, destination)
        except OSError:
            shutil.copy2(source, destination)
    shutil.copytree(template, prefix, symlinks=True, copy_function=link_or_copy)
    for registry in Path(template).glob("*.reg"):
        target = Path(prefix) / registry.name
        target.unlink()
        shutil.copy2(registry, target)


class WineSession:
    """A Wine prefix of its own (a copy of a template) with a running
    wineserver. Use as a context manager, or call start() and stop()."""

    boot_tries = 3

    def __init__(self, work_dir, template_dir):
        self.work_dir = Path(work_dir)
        self.template_dir = Path(template_dir)
        self.env = None
        self.prefix = self.work_dir / "prefix"

    def __enter__(self):
        # __exit__ does not run when __enter__ raises: stop a server that a
        # failed start left behind, or it outlives the test.
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=60):
        """Copy the template, start a persistent server and boot the services."""
        shutil.rmtree(self.work_dir, ignore_errors=True)
        self.work_dir.mkdir(parents=True)
        try:
            copy_prefix(self.template_dir / "prefix", self.prefix)
        except OSError as error:
            raise WineError(f"copying the template prefix failed: {error}") from error
        self.env = wine_environment(self.work_dir)
        # A boot has been seen failing at once on a fresh, loaded machine
        # while its sibling sessions booted: try again with a new server,
        # and keep what Wine said for the error.
        said = b""
        for _ in range(self.boot_tries):
            if _quiet(["wineserver", "-p"], self.env, timeout) != 0:
                raise WineError("wineserver -p failed")
            status, said = _status_and_errors(["wine", "cmd", "/c", "exit"], self.env, timeout)
            if status == 0:
                return
            _quiet(["wineserver", "-k"], self.env, 30)
            _quiet(["wineserver", "-w"], self.env, 30)
        raise WineError(f"booting the prefix failed {self.boot_tries} times; Wine said: "
                        f"{said[-2000:].decode(errors='replace')}")

    def stop(self, timeout=30):
        """Stop the server and wait for it to end."""
        if self.env is None:
            return
        _quiet(["wineserver", "-k"], self.env, timeout)
        _quiet(["wineserver", "-w"], self.env, timeout)
        self.env = None

    def add_registry_value(self, key, name, data, value_type="REG_SZ", timeout=30):
        """Add a registry value (HARDWARE is volatile: do it after start())."""
        command = ["wine", "reg", "add", key, "/v", name, "/t", value_type, "/d", data, "/f"]
        if _quiet(command, self.env, timeout) != 0:
            raise WineError(f"reg add {key} {name} failed")

    def map_com_port(self, number, device_path):
        """Make COM<number> the device at device_path (a pty's slave side)."""
        link = self.prefix / "dosdevices" / f"com{number}"
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(device_path)

    def unmap_com_port(self, number):
        """Take COM<number> away (Wine maps the machine's serial ports at start)."""
        link = self.prefix / "dosdevices" / f"com{number}"
        if link.is_symlink() or link.exists():
            link.unlink()

    def run(self, exe, steps=(), timeout=60, args=()):
        """Run exe with a pty as controlling terminal and standard input and
        standard output to a pipe, typing the steps' keys in turn; returns its
        output and exit status. Raises WineError after timeout seconds."""
        master, slave = pty.openpty()
        out_read, out_write = os.pipe()

        def become_terminal_owner():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        try:
            process = subprocess.Popen(["wine", str(exe), *args], env=self.env, stdin=slave, stdout=out_write,
                                       stderr=subprocess.DEVNULL, preexec_fn=become_terminal_owner,
                                       close_fds=True)
        finally:
            os.close(out_write)
        os.close(slave)
        output = bytearray()
        console = bytearray()
        pending = list(steps)
        searched_from = 0
        found_at = None
        deadline = time.monotonic() + timeout
        try:
            streams = {out_read: output, master: console}
            while streams:
                if time.monotonic() > deadline:
                    raise WineError(f"{Path(exe).name} did not end within {timeout} s; output so far: "
                                    f"{bytes(output)!r}")
                if pending:
                    step = pending[0]
                    found = step.wait_for is None or bytes(output).find(step.wait_for, searched_from) >= 0
                    if found and found_at is None:
                        found_at = time.monotonic()
                    if found and self._input_is_raw(master) and time.monotonic() >= found_at + step.settle:
                        found_at = None
                        if step.wait_for is not None:
                            searched_from = bytes(output).find(step.wait_for, searched_from) + len(step.wait_for)
                        os.write(master, key_bytes(step.keys))
                        pending.pop(0)
                        continue
                ready, _, _ = select.select(list(streams), [], [], 0.05)
                for fd in ready:
                    try:
                        data = os.read(fd, 65536)
                    except OSError:  # the pty's slave side has closed
                        data = b""
                    if data:
                        streams[fd].extend(data)
                    else:
                        del streams[fd]
                if out_read not in streams and process.poll() is not None:
                    break
            status = process.wait(timeout=max(1, deadline - time.monotonic()))
        except BaseException:
            process.kill()
            process.wait()
            raise
        finally:
            os.close(out_read)
            os.close(master)
        return Result(bytes(output), status, bytes(console))

    @staticmethod
    def _input_is_raw(master):
        """True once the program's console has taken the pty out of canonical mode."""
        try:
            return not (termios.tcgetattr(master)[3] & termios.ICANON)
        except termios.error:
            return False


def open_raw_pty():
    """A pseudo-terminal in raw mode for a COM port: (master fd, slave fd,
    slave path). Keep the slave open while Wine uses the port."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


if __name__ == "__main__":
    import sys
    if len(sys.argv) != 3 or sys.argv[1] != "make-template":
        sys.exit("usage: wine_session.py make-template DIR")
    make_template(sys.argv[2])
