#!/usr/bin/env python3
"""The Windows build under Wine with no bridge port listed (only Wine's own
ports): the banner, the not-found-or-already-transferred line (Wine has no
EZ-USB driver), seven scans with five search lines, the not-found advice with
the cable line, and status 1 after a key. The output is compared byte for
byte with the texts in code page 932, "\\n" written as "\\r\\n".

Usage: smoke_test.py PROGRAM.exe TEMPLATE_DIR WORK_DIR
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from wine_session import Step, WineSession  # noqa: E402


def console_bytes(*lines):
    return "".join(lines).replace("\n", "\r\n").encode("cp932")


PRESS_A_KEY = "[ 何かキーを押して下さい ]\n"
EXPECTED = console_bytes(
    "<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>\n",
    "\n",
    "EZ-USBボードが見つからないか、既にファーム転送済みです。\n",
    *["シリアルポート検索中...\n"] * 5,
    "見つかりませんでした。\n",
    "TazlinInstを実行してドライバをインストールしてください。\n",
    "あるいは、USBケーブルの接続を確認してください。\n",
    PRESS_A_KEY,
)


def main():
    exe, template, work = sys.argv[1:4]
    with WineSession(work, template) as wine:
        result = wine.run(exe, [Step(console_bytes(PRESS_A_KEY), "x")], timeout=90)
    failures = []
    if result.output != EXPECTED:
        failures.append(f"output differs:\n  expected {EXPECTED!r}\n  got      {result.output!r}")
    if result.status != 1:
        failures.append(f"exit status {result.status}, expected 1")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("Wine smoke test: output and status as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
