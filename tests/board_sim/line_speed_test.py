#!/usr/bin/env python3
"""board-sim follows the exact speed a program sets on its COM port, custom
speeds included (termios2 with BOTHER, as pyserial and picocom set 14400 or
28800), and says what the line really runs at. Each case starts board-sim
with its far end's pty at the rate the line should then run at; board-sim
first reports that rate (the bridge starts at the far end's speed); the COM
port is then set to 57600 bps and to the case's speed, each reported, and a
line crosses both ways intact only when the board's UART runs at the far
end's rate: the rate measured on the line.

Usage: line_speed_test.py BOARD_SIM
"""
import fcntl
import os
import struct
import sys
import termios
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "support"))
from board_sim_process import BoardSim  # noqa: E402
from outcome import report  # noqa: E402
from pty_io import open_port, read_until  # noqa: E402

# struct termios2 of Linux: four flag words, c_line, 19 c_cc, two speeds.
TERMIOS2 = struct.Struct("4I B 19s 2I")
TCGETS2 = 0x802C542A
TCSETS2 = 0x402C542B
BOTHER = 0o010000

# (speed set, rate the line runs at, what board-sim says)
CASES = [
    (19200, 19200, "speed 19200 bps"),
    (28800, 28800, "speed 28800 bps"),
    (14400, 9600, "14400 bps is not in the bridge's table: the line runs at 9600 bps"),
    (115200, 9600, "115200 bps is not in the bridge's table: the line runs at 9600 bps"),
    # The bridge looks up bits 8-15 of the speed: these share them with a row.
    (2304, 2400, "2304 bps is not in the bridge's table: the line runs at 2400 bps"),
    (19455, 19200, "19455 bps is not in the bridge's table: the line runs at 19200 bps"),
]


def set_exact_speed(fd, bps):
    """Set fd to bps both ways as pyserial does for any speed: BOTHER."""
    fields = list(TERMIOS2.unpack(fcntl.ioctl(fd, TCGETS2, bytes(TERMIOS2.size))))
    fields[2] &= ~(termios.CBAUD | (termios.CBAUD << 16))
    fields[2] |= BOTHER | (BOTHER << 16)
    fields[6] = fields[7] = bps
    fcntl.ioctl(fd, TCSETS2, TERMIOS2.pack(*fields))


def main():
    failures = []
    for asked, line_rate, said in CASES:
        with BoardSim(sys.argv[1], far_end="pty", far_end_speed=line_rate) as board:
            board.wait_for_line(f"board-sim: speed {line_rate} bps")
            port = open_port(board.com_port)
            device = open_port(board.far_end)
            try:
                set_exact_speed(port, 57600)
                board.wait_for_line("board-sim: speed 57600 bps")
                set_exact_speed(port, asked)
                board.wait_for_line("board-sim: " + said)
                for writer, reader, what in ((port, device, "to the device"), (device, port, "from the device")):
                    line = f"{asked} bps {what}\r".encode()
                    os.write(writer, line)
                    got = read_until(reader, line, timeout=5)
                    if got != line:
                        failures.append(f"{asked} bps, line at {line_rate}: {what} {got!r}, expected {line!r}")
            except Exception as error:  # noqa: BLE001 - every case is tried
                failures.append(f"{asked} bps: {error}")
            finally:
                os.close(port)
                os.close(device)
    return report(failures, "board-sim line speed test: exact speeds, and the line's real rate")


if __name__ == "__main__":
    sys.exit(main())
