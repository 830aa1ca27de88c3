// The host program's console texts as the tests expect them: written here in
// UTF-8, compared in code page 932, as both builds print them. Shared by the
// tests of main's flow, of the serial terminal and of the whole system.
#pragma once

#include <string>

#include "console_charset.h"

namespace host_texts {

// A text of the host program as it prints it.
inline std::string cp932(const std::string& utf8)
{
    return platform::Recoder("CP932", "UTF-8").convert(utf8);
}

inline const std::string banner = "<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>\n\n";
inline const std::string not_found_or_transferred = cp932("EZ-USBボードが見つからないか、既にファーム転送済みです。\n");
inline const std::string transferred = cp932("ファームウェアをPCからEZ-USBボードに転送しました。\n");
inline const std::string searching = cp932("シリアルポート検索中...\n");
inline const std::string not_found = cp932("見つかりませんでした。\n"
                                           "TazlinInstを実行してドライバをインストールしてください。\n");
inline const std::string check_cable = cp932("あるいは、USBケーブルの接続を確認してください。\n");
inline const std::string press_key = cp932("[ 何かキーを押して下さい ]\n");
inline const std::string start_line = cp932("シリアル通信を開始します。通信速度=9600bps (終了はESCキー)\n");
inline const std::string ended = cp932("シリアル通信を終了しました。\n");
inline const std::string using_hid = cp932("ブリッジをHIDインターフェースで使用します。\n");


// The port message after a transfer, and the one for a board found ready.
inline std::string assigned(int port)
{
    return cp932("割り当てられた通信ポートはCOM" + std::to_string(port) + "です。\n");
}
inline std::string port_is(int port) { return cp932("通信ポートはCOM" + std::to_string(port) + "です。\n"); }

} // namespace host_texts
