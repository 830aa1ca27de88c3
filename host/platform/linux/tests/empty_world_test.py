#!/usr/bin/env python3
"""The Linux build of the host in the empty world, on a
pseudo-terminal as a user would run it: UTF-8 text, seven scans paced to the
wall clock (about 7 s), the not-found advice, and an arrow key as the key
that ends it (status 1); the terminal's settings are as they were before.

Usage: empty_world_test.py PATH/TO/tazlin-terminal-empty-world
"""
import fcntl
import os
import pty
import select
import subprocess
import sys
import termios
import time

EXPECTED = "".join([
    "<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>\n",
    "\n",
    "EZ-USBボードが見つからないか、既にファーム転送済みです。\n",
    *["シリアルポート検索中...\n"] * 5,
    "見つかりませんでした。\n",
    "TazlinInstを実行してドライバをインストールしてください。\n",
    "あるいは、USBケーブルの接続を確認してください。\n",
    "[ 何かキーを押して下さい ]\n",
]).replace("\n", "\r\n").encode("utf-8")  # the terminal turns "\n" into "\r\n"


def main():
    program = sys.argv[1]
    master, slave = pty.openpty()
    before = termios.tcgetattr(slave)

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    process = subprocess.Popen([program], stdin=slave, stdout=slave, stderr=slave, preexec_fn=own_terminal)
    output = bytearray()
    started = time.monotonic()
    deadline = started + 30
    typed = False
    while process.poll() is None and time.monotonic() < deadline:
        if not typed and output.endswith("[ 何かキーを押して下さい ]\r\n".encode()):
            os.write(master, b"\x1b[A")  # an arrow key: 0xE0 0x48, not ESC
            typed = True
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            output.extend(os.read(master, 4096))
    elapsed = time.monotonic() - started
    if process.poll() is None:
        process.kill()
    status = process.wait()
    while select.select([master], [], [], 0)[0]:
        output.extend(os.read(master, 4096))
    after = termios.tcgetattr(slave)
    failures = []
    if bytes(output) != EXPECTED:
        failures.append(f"output differs:\n  expected {EXPECTED!r}\n  got      {bytes(output)!r}")
    if status != 1:
        failures.append(f"status {status}, expected 1")
    if elapsed < 6.5:
        failures.append(f"ended after {elapsed:.1f} s: the seven one-second pauses were not paced to the clock")
    if after[:4] != before[:4]:
        failures.append(f"terminal flags not restored: {before[:4]} before, {after[:4]} after")
    print("\n".join(failures) if failures else f"empty world: as expected in {elapsed:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
