"""The Windows build under Wine against board-sim with its far end on a
second pty that the test plays as the device, for the tests that check what
the device receives. Python 3 standard library only.

    result, received = run_with_pty_far_end(exe, template, work, board_sim, steps,
                                            cue=b"go\\r", answer=b"...")

COM5 is listed in SERIALCOMM and mapped to board-sim's COM port; the device
keeps every byte it receives and, once they end with cue, sends answer once.
"""

import os
import select
import sys
import threading
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "board_sim"))
sys.path.insert(0, str(here.parent / "support"))
from board_sim_process import BoardSim  # noqa: E402
from pty_io import open_port  # noqa: E402
from wine_session import SERIALCOMM, WineSession  # noqa: E402


class FarEndDevice(threading.Thread):
    """Keeps what the far end's pty receives; answers once after cue."""

    def __init__(self, fd, cue=None, answer=b""):
        super().__init__(daemon=True)
        self.fd = fd
        self.cue = cue
        self.answer = answer
        self.received = bytearray()
        self.done = threading.Event()

    def run(self):
        answered = self.cue is None
        while not self.done.is_set():
            if select.select([self.fd], [], [], 0.05)[0]:
                self.received.extend(os.read(self.fd, 1024))
            if not answered and self.received.endswith(self.cue):
                os.write(self.fd, self.answer)
                answered = True


def run_with_pty_far_end(exe, template, work, board_sim, steps, cue=None, answer=b""):
    """Run the program with steps against a fresh board-sim at 9600 bps; its
    result and the bytes the device received."""
    with BoardSim(board_sim, far_end="pty", far_end_speed=9600) as board:
        device = FarEndDevice(open_port(board.far_end), cue, answer)
        device.start()
        try:
            with WineSession(work, template) as wine:
                wine.add_registry_value(SERIALCOMM, r"\Device\Tazlin0", "COM5")
                wine.map_com_port(5, board.com_port)
                result = wine.run(exe, steps, timeout=60)
        finally:
            device.done.set()
            device.join()
            os.close(device.fd)
    return result, bytes(device.received)
