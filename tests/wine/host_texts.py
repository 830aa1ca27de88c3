"""The host program's console texts that the Wine tests expect, as the
Windows build prints them (CP932, "\\n" as "\\r\\n")."""
from wine_session import console_bytes

# Banner, empty line, and the not-found-or-already-transferred message (Wine
# has no EZ-USB driver): how every run under Wine begins.
OPENING = (
    "<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>\n",
    "\n",
    "EZ-USBボードが見つからないか、既にファーム転送済みです。\n",
)
# Said when no bridge port is listed and the bridge's HID interface is used.
USING_HID = "ブリッジをHIDインターフェースで使用します。\n"
START_LINE = "シリアル通信を開始します。通信速度=9600bps (終了はESCキー)\n"
PRESS_A_KEY = "[ 何かキーを押して下さい ]\n"
CLOSING = "シリアル通信を終了しました。\n" + PRESS_A_KEY


def up_to_start_line(com_number):
    """Banner, the not-found-or-already-transferred message (Wine has no
    EZ-USB driver), the port message for COM<com_number> and the start line."""
    return console_bytes(
        *OPENING,
        f"通信ポートはCOM{com_number}です。\n",
        START_LINE,
    )
