// The host program's console texts as the tests expect them (UTF-8; the
// Windows build prints them in code page 932), shared by the tests of main's
// flow and of the whole system.
#pragma once

#include <string>

namespace host_texts {

inline const std::string banner = "<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>\n\n";
inline const std::string not_found_or_transferred = "EZ-USBボードが見つからないか、既にファーム転送済みです。\n";
inline const std::string transferred = "ファームウェアをPCからEZ-USBボードに転送しました。\n";
inline const std::string searching = "シリアルポート検索中...\n";
inline const std::string not_found = "見つかりませんでした。\n"
                                     "TazlinInstを実行してドライバをインストールしてください。\n";
inline const std::string check_cable = "あるいは、USBケーブルの接続を確認してください。\n";
inline const std::string press_key = "[ 何かキーを押して下さい ]\n";
inline const std::string start_line = "シリアル通信を開始します。通信速度=9600bps (終了はESCキー)\n";
inline const std::string ended = "シリアル通信を終了しました。\n";

// The port message after a transfer, and the one for a board found ready.
inline std::string assigned(int port) { return "割り当てられた通信ポートはCOM" + std::to_string(port) + "です。\n"; }
inline std::string port_is(int port) { return "通信ポートはCOM" + std::to_string(port) + "です。\n"; }

} // namespace host_texts
