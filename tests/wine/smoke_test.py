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

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "support"))
from outcome import report  # noqa: E402
from wine_session import Step, WineSession, console_bytes, result_failures  # noqa: E402
from host_texts import OPENING, PRESS_A_KEY  # noqa: E402


EXPECTED = console_bytes(
    *OPENING,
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
    return report(result_failures(result, EXPECTED, 1), "Wine smoke test: output and status as expected")


if __name__ == "__main__":
    sys.exit(main())
