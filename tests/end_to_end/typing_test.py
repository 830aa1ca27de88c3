#!/usr/bin/env python3
"""Nothing typed is lost or corrupted: tazlin-terminal against a board
already running the bridge, keys from a pipe in UTF-8, the far end of the
serial line a pty that this test reads as the device. Kanji whose CP932
lead byte is 0xE0 arrive (燹's second byte is also Alt+End's code); a NUL
(Ctrl-@) is left out without eating the next key; Backspace takes back a
whole kanji; ESC during a send cuts only that line; a paste far longer than
the terminal's ring of kept keys arrives whole; and the end of the pipe ends
the terminal as ESC does (closing lines, status 0).

Usage: typing_test.py TAZLIN_TERMINAL
"""
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from outcome import report  # noqa: E402
from pty_io import TerminalWithPtyFarEnd, read_until  # noqa: E402

PASTE = "".join(f"pasted line {i:03d}: 日本語のテキスト, long enough to fill\n" for i in range(120))

# (what, keys typed, bytes the device receives)
TYPED = [
    ("kanji with the lead byte 0xE0 and a NUL", "燹漾\0x\n", "燹漾x\r".encode("cp932")),
    ("Backspace over a kanji", "日本\b語\n", "日語\r".encode("cp932")),
    ("ESC during a send", "abcdefghij\n\x1bnext\n", b"a\rnext\r"),
    ("a paste of 120 lines", PASTE, PASTE.replace("\n", "\r").encode("cp932")),
]


def main():
    failures = []
    with TerminalWithPtyFarEnd(sys.argv[1], LANG="C.UTF-8", LC_ALL="C.UTF-8") as run:
        shown = read_until(run.output, "(終了はESCキー)\n".encode())
        for what, keys, expected in TYPED:
            os.write(run.keys, keys.encode())
            got = read_until(run.device, expected, timeout=30)
            if got != expected:
                first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
                failures.append(f"{what}: the device received {len(got)} bytes, expected {len(expected)}; "
                                f"from byte {first}: {got[first:first + 60]!r}, expected {expected[first:first + 60]!r}")
        os.close(run.keys)
        closing = "シリアル通信を終了しました。\n[ 何かキーを押して下さい ]\n".encode()
        shown = read_until(run.output, closing, shown)
        if not shown.endswith(closing):
            failures.append(f"the end of the keys did not end the terminal: {shown[-200:].decode(errors='replace')!r}")
        else:
            status = run.process.wait(timeout=10)
            if status != 0:
                failures.append(f"exit status {status}")
        os.close(run.device)
    return report(failures, "typing test: every typed key reached the device, and the pipe's end ended the terminal")


if __name__ == "__main__":
    sys.exit(main())
