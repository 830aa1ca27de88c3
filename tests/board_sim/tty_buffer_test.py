#!/usr/bin/env python3
"""board-sim's COM port as a real adapter's tty, seen through pyserial (a
program's usual way to a serial port), with the test playing the device on
the far end's pty at 9600 bps:
- a program that goes away without sending all it wrote leaves nothing of
  it to the next program's session: the next program's first bytes reach
  the device after no more of the old ones than board-sim holds ahead of
  the line (one OUT report, 62 bytes) and the bridge buffers itself (its
  64-byte endpoint and 1024-byte transmit ring);
- bytes the device sent that the last program did not read, or that came
  while no program had the port open, are not read by the next program.
flush() (tcdrain) and reset_output_buffer() (tcflush) act on the kernel's
pty buffer, which board-sim cannot see into: a pty's driver counts no bytes
in flight, so tcdrain returns at once, and what its line discipline has
taken in stays. What they do is printed as figures.

Usage: tty_buffer_test.py BOARD_SIM   (Debian's python3, with python3-serial)
"""
import os
import sys
import time
from pathlib import Path

import serial

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "support"))
from board_sim_process import BoardSim  # noqa: E402
from outcome import report  # noqa: E402
from pty_io import open_port, read_until  # noqa: E402

AHEAD = 62           # the most board-sim holds that the board has not taken
BRIDGE = 64 + 1024   # the bridge's endpoint buffer and transmit ring
WRITTEN = 1900
MARK = b"MARK"


def count_until(fd, end, at_least=0):
    """The bytes the device reads until end has come (end left out)."""
    got = read_until(fd, end, timeout=20)
    return got[:got.index(end)] if end in got else None


def main():
    board_sim = sys.argv[1]
    failures = []
    with BoardSim(board_sim, far_end="pty", far_end_speed=9600) as board:
        device = open_port(board.far_end)
        try:
            # What reset_output_buffer drops of what the line has not carried.
            port = serial.Serial(board.com_port, 9600, timeout=5)
            port.write(b"x" * WRITTEN)
            carried = read_until(device, b"x" * 100, timeout=10)
            port.reset_output_buffer()
            port.write(MARK)
            before = count_until(device, MARK)
            if before is None:
                failures.append("after reset_output_buffer the mark never reached the device")
            else:
                print(f"figure: reset_output_buffer() once the line had carried {len(carried)} of {WRITTEN} bytes: "
                      f"the device got {len(before)} more")
            start = time.monotonic()
            port.write(b"y" * 1900)
            port.flush()
            print(f"figure: flush() after 1900 bytes at 9600 bps returned in {(time.monotonic() - start) * 1e3:.1f} ms "
                  f"(the line needs {1900 * 10 / 9600 * 1e3:.0f} ms)")
            port.reset_output_buffer()
            port.write(MARK)
            count_until(device, MARK)

            # A program gone with bytes unsent, and bytes it did not read.
            port.write(b"z" * 3000)
            os.write(device, b"stale")
            deadline = time.monotonic() + 10
            while port.in_waiting < 5 and time.monotonic() < deadline:
                read_until(device, b"\0", timeout=0.01)  # keep the device's side read meanwhile
            port.close()
            os.write(device, b"closed")  # while no program has the port open
            read_until(device, b"z" * 50, timeout=5)
            later = serial.Serial(board.com_port, 9600, timeout=5)
            later.write(MARK)
            before = count_until(device, MARK)
            if before is None or before.count(b"z") > AHEAD + BRIDGE + 62:
                failures.append(f"the next session's first bytes came after "
                                f"{None if before is None else before.count(b'z')} bytes the last one left")
            os.write(device, b"fresh")
            got = later.read_until(b"fresh")
            if got != b"fresh":
                failures.append(f"the next session read {got!r}, expected only b'fresh'")
            later.close()
        finally:
            os.close(device)
    return report(failures, "board-sim tty buffer test: a session starts with nothing of the last one, either way")


if __name__ == "__main__":
    sys.exit(main())
