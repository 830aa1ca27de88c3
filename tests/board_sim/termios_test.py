#!/usr/bin/env python3
"""board-sim used by a plain Linux program through its pseudo-terminal, as a
serial port with termios: at 9600 and 57600 bps, lines both ways. With the
second pty as far end the test plays the device there too: a line written to
the COM port arrives at the far end (at the far end's speed, so only when the
board runs at the speed set on the COM port), and a line the device sends
comes back through the COM port. Then a scripted far end (--far-end
script:FILE) greets the program that opens the COM port and answers two
lines as its script says.

Usage: termios_test.py BOARD_SIM
"""
import os
import sys
import tempfile
import termios
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "support"))
from board_sim_process import BoardSim  # noqa: E402
from outcome import report  # noqa: E402
from pty_io import open_port, read_until  # noqa: E402


def set_speed(fd, speed):
    attributes = termios.tcgetattr(fd)
    attributes[4] = attributes[5] = speed
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


def exchange(writer, reader, data, expected, what, failures):
    """Write data to writer; note a failure unless reader then gives expected."""
    os.write(writer, data)
    got = read_until(reader, expected, timeout=5)
    if got != expected:
        failures.append(f"{what}: received {got!r}, expected {expected!r}")


def main():
    failures = []
    for bps, constant in ((9600, termios.B9600), (57600, termios.B57600)):
        with BoardSim(sys.argv[1], far_end="pty", far_end_speed=bps) as board:
            port = open_port(board.com_port)
            device = open_port(board.far_end)
            try:
                set_speed(port, constant)
                board.wait_for_line(f"board-sim: speed {bps} bps")
                line = f"line to the device at {bps} bps\r".encode()
                exchange(port, device, line, line, f"{bps} bps: the device", failures)
                answer = f"answer from the device at {bps}\r\n".encode() * 3
                exchange(device, port, answer, answer, f"{bps} bps: the COM port", failures)
            finally:
                os.close(port)
                os.close(device)
    with tempfile.NamedTemporaryFile("w", suffix=".script") as script:
        script.write("=> hello\\r\\n\n# an answer per line\nping\\r => pong\\r\\n\n\nid?\\r => \\x82\\xa0bridge\\r\\n\n")
        script.flush()
        with BoardSim(sys.argv[1], far_end="script:" + script.name) as board:
            port = open_port(board.com_port)
            try:
                set_speed(port, termios.B9600)
                board.wait_for_line("board-sim: speed 9600 bps")
                # The greeting, sent once a program has the COM port open.
                greeting = read_until(port, b"hello\r\n", timeout=5)
                if greeting != b"hello\r\n":
                    failures.append(f"script: the greeting came as {greeting!r}")
                for line, answer in ((b"ping\r", b"pong\r\n"), (b"id?\r", b"\x82\xa0bridge\r\n")):
                    exchange(port, port, line, answer, f"script: the answer to {line!r}", failures)
            finally:
                os.close(port)
    return report(failures, "board-sim termios test: lines both ways at 9600 and 57600 bps, and a scripted far end")


if __name__ == "__main__":
    sys.exit(main())
