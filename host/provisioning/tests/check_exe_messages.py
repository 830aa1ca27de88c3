#!/usr/bin/env python3
"""Checks that the Windows build carries every console text as code page 932.

Usage: check_exe_messages.py PROGRAM.exe

Each text is encoded with Python's cp932 codec and searched in the .exe,
ending in its zero byte. A text that ends in a newline may also appear
without it, since the compiler turns printf("...\\n") into puts("..."). The
second byte of a Shift-JIS pair can be 0x5C, the backslash: the texts that
hold such characters are listed, so that a doubled or eaten byte shows as a
missing text.
"""
import sys

MESSAGES = [
    # main
    "<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>\n",
    "EZ-USBボードが見つからないか、既にファーム転送済みです。\n",
    "ファームウェアをPCからEZ-USBボードに転送しました。\n",
    "シリアルポート検索中...\n",
    "見つかりませんでした。\n",
    "TazlinInstを実行してドライバをインストールしてください。\n",
    "あるいは、USBケーブルの接続を確認してください。\n",
    "[ 何かキーを押して下さい ]\n",
    "割り当てられた通信ポートはCOM%dです。\n",
    "通信ポートはCOM%dです。\n",
    "シリアル通信を終了しました。\n",
    "ブリッジをHIDインターフェースで使用します。\n",
    # the ezusb_ layer
    "i8051 halt err.\n",
    "usb dwnload err.\n",
    "i8051 run err.\n",
    # the COM layer
    "COM%iポートが存在しないか、既に使用中です\n",
    "Comport Open FAIL!\n",
    "ブリッジのHIDインターフェースを開けません\n",
    # the terminal
    "シリアル通信を開始します。",
    "通信速度=%dbps ",
    "(終了はESCキー)\n",
]


def has_backslash_trail_byte(text):
    return any(len(b := ch.encode("cp932")) == 2 and b[1] == 0x5C for ch in text)


def main():
    image = open(sys.argv[1], "rb").read()
    missing = []
    for text in MESSAGES:
        encoded = text.encode("cp932")
        forms = [encoded + b"\0"]
        if encoded.endswith(b"\n"):
            forms.append(encoded[:-1] + b"\0")
        if not any(form in image for form in forms):
            missing.append(text)
    for text in MESSAGES:
        if has_backslash_trail_byte(text):
            print("holds a 0x5C trail byte:", repr(text))
    for text in missing:
        print("missing:", repr(text), text.encode("cp932").hex(" "))
    print(f"CP932 texts: {len(MESSAGES) - len(missing)} found, {len(missing)} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
