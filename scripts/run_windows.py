"""Runs the Windows build of the terminal under Wine in this terminal, in a
private prefix, optionally against board-sim; scripts/run-windows.sh checks
the user's arguments, builds what it needs and calls it:

    run_windows.py EXE WORK_DIR [--board-sim BOARD_SIM [BOARD-SIM OPTION...]]

The program's console is a pty of its own, to which this terminal's keys go
(a lone ESC doubled, as Wine's console needs); its standard output, CP932 as
a Windows console prints it, comes through a pipe and is shown as it
arrives, in this terminal's charset.
With --board-sim, board-sim serves the emulated bridge on a pty, which the
prefix maps as COM5 and lists in the registry as the bridge driver would;
board-sim's own messages go to WORK_DIR/board-sim.log, its far-end pty (with
--far-end pty) is told here before the program starts.
"""

import codecs
import fcntl
import locale
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time
import tty
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "wine"))
from wine_session import SERIALCOMM, WineError, WineSession, key_bytes, make_template  # noqa: E402

BRIDGE_PORT = 5


def parse_arguments(argv):
    """(exe, work_dir, board_sim or None, board-sim options); run-windows.sh
    has checked the user's part."""
    exe, work_dir, rest = Path(argv[0]).resolve(), Path(argv[1]).resolve(), argv[2:]
    if rest and rest[0] == "--board-sim":
        return exe, work_dir, Path(rest[1]), rest[2:]
    return exe, work_dir, None, []


def streaming_recoder(encoding):
    """A function from CP932 bytes to `encoding` bytes that keeps a lead byte
    split from its trail byte for the next call, so that output can be shown
    as it arrives."""
    decoder = codecs.getincrementaldecoder("cp932")(errors="replace")
    return lambda data: decoder.decode(data).encode(encoding, errors="replace")


def template_of(work_dir):
    """The booted template prefix kept in work_dir, made on first use."""
    template = work_dir / "template"
    if not (template / "prefix" / "system.reg").exists():
        print("Making a Wine prefix for the program (once, about 20 s)...", file=sys.stderr)
        make_template(template)
    return template


def start_board_sim(board_sim, options, log_path, timeout=20):
    """Start board-sim; (process, its COM port's pty). Its messages go to
    log_path; only where its far end is (a far-end pty) is shown here, as
    the rest would land in the program's console."""
    log = open(log_path, "w+b")
    process = subprocess.Popen([str(board_sim), *options], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        log.seek(0)
        lines = log.read().decode(errors="replace").splitlines()
        for line in lines:
            if line.startswith("board-sim: COM port "):
                for said in lines:
                    if said.startswith("board-sim: far end "):
                        print(said, file=sys.stderr)
                return process, line.split()[-1]
        if process.poll() is not None:
            raise WineError(f"board-sim ended with status {process.returncode}:\n" + "\n".join(lines))
        time.sleep(0.05)
    process.kill()
    raise WineError(f"board-sim told no COM port within {timeout} s")


def input_is_raw(master):
    """True once Wine's console has taken the pty out of canonical mode."""
    try:
        return not (termios.tcgetattr(master)[3] & termios.ICANON)
    except termios.error:
        return False


def copy_window_size(master):
    fcntl.ioctl(master, termios.TIOCSWINSZ, fcntl.ioctl(sys.stdin.fileno(), termios.TIOCGWINSZ, b"\0" * 8))


def run_console(exe, env):
    """Run exe with a pty of its own as its console, this terminal's keys
    going to it (a lone ESC doubled: Wine's console holds one ESC as the
    start of an Alt key and gives 27 only for two that arrive together), and
    its output shown here as it comes, recoded; its exit status."""
    keyboard, screen = sys.stdin.fileno(), sys.stdout.fileno()
    recode = streaming_recoder(locale.getpreferredencoding(False))
    master, slave = pty.openpty()
    copy_window_size(master)
    signal.signal(signal.SIGWINCH, lambda *_: copy_window_size(master))
    out_read, out_write = os.pipe()

    def become_terminal_owner():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    saved = termios.tcgetattr(keyboard)
    try:
        process = subprocess.Popen(["wine", str(exe)], env=env, stdin=slave, stdout=out_write,
                                   preexec_fn=become_terminal_owner)
        os.close(out_write)
        os.close(slave)
        tty.setraw(keyboard)
        typed = b""  # kept until Wine's console reads raw keys: earlier ones would be cooked
        streams = [keyboard, master, out_read]
        while out_read in streams:
            if typed and input_is_raw(master):
                os.write(master, key_bytes(typed))
                typed = b""
            for fd in select.select(streams, [], [], 0.05)[0]:
                try:
                    data = os.read(fd, 4096)
                except OSError:  # the pty's other side has closed
                    data = b""
                if not data:
                    streams.remove(fd)
                elif fd == keyboard:
                    typed += data
                elif fd == out_read:
                    os.write(screen, recode(data))
                # the pty's own output is Wine's console renderer: not shown
        return process.wait()
    finally:
        termios.tcsetattr(keyboard, termios.TCSADRAIN, saved)
        os.close(out_read)
        os.close(master)


def leave(signum, _frame):
    """A hang-up or SIGTERM ends the run as its end does: the server stopped, board-sim too."""
    raise SystemExit(128 + signum)


def main(argv):
    exe, work_dir, board_sim, options = parse_arguments(argv)
    signal.signal(signal.SIGHUP, leave)
    signal.signal(signal.SIGTERM, leave)
    work_dir.mkdir(parents=True, exist_ok=True)
    board = None
    try:
        with WineSession(work_dir / "session", template_of(work_dir)) as wine:
            wine.unmap_com_port(BRIDGE_PORT)
            if board_sim:
                board, port = start_board_sim(board_sim, options, work_dir / "board-sim.log")
                wine.add_registry_value(SERIALCOMM, r"\Device\Tazlin0", f"COM{BRIDGE_PORT}")
                wine.map_com_port(BRIDGE_PORT, port)
                print(f"COM{BRIDGE_PORT} is board-sim's {port}; its messages go to {work_dir / 'board-sim.log'}",
                      file=sys.stderr)
            return run_console(exe, wine.env)
    except WineError as error:
        print(f"run-windows.sh: {error}", file=sys.stderr)
        return 1
    finally:
        if board:
            board.terminate()
            board.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
