#!/usr/bin/env python3
"""Idle load of the Linux build: tazlin-terminal waiting at its prompt on a
pseudo-terminal (the emulated board running the bridge, a loopback plug at
the far end), and board-sim serving its port with nobody on it. Prints, for
each, the processor share over the measured span and the resident memory at
its start and end (and for the terminal the growth, extrapolated to 10
minutes).

Usage: idle_load_bench.py TAZLIN_TERMINAL BOARD_SIM [SECONDS]   (default 60)
"""
import os
import pty
import select
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def drain(fd, seconds):
    """Read what fd gives for seconds (a terminal must be read, or it blocks)."""
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                data += os.read(fd, 4096)
            except OSError:
                break
    return data


def measure(name, pid, fd, seconds, warm_up=5.0):
    drain(fd, warm_up)
    cpu0, rss0, t0 = cpu_seconds(pid), resident_mib(pid), time.monotonic()
    drain(fd, seconds)
    cpu1, rss1, t1 = cpu_seconds(pid), resident_mib(pid), time.monotonic()
    share = 100 * (cpu1 - cpu0) / (t1 - t0)
    growth = (rss1 - rss0) / (t1 - t0) * 600
    print(f"{name}: idle CPU {share:.1f}% of a core over {t1 - t0:.0f} s; resident {rss0:.1f} MiB -> "
          f"{rss1:.1f} MiB (growth {growth:+.2f} MiB per 10 min at that rate)")


def main():
    terminal, board_sim = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0

    env = dict(os.environ, TAZLIN_BOARD="bridge", TAZLIN_FAR_END="loopback")
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(terminal, [terminal], env)
    try:
        measure("tazlin-terminal at its prompt", pid, fd, seconds)
    finally:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        os.close(fd)

    sim = subprocess.Popen([board_sim], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        measure("board-sim serving its port", sim.pid, sim.stdout.fileno(), seconds)
    finally:
        sim.terminate()
        sim.wait(timeout=10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
