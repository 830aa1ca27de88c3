// The device interface class under which WinUSB shows the blank board once
// the project's INF (host/platform/windows/tazlin-blank-board.inf) has bound
// it: the GUID the INF writes as the device's DeviceInterfaceGUIDs. A board
// bound by an installer tool gets a GUID of the tool's; the host reads
// whichever the device's key names, so this one only fixes what the models
// and the Linux build's usb world show.
#pragma once

#include <windows.h>

namespace winusb_interface {

inline constexpr GUID blank_board_class{0x7A1E4C52, 0x3D9B, 0x4F6E, {0x9A, 0x27, 0x5B, 0x8C, 0x0D, 0x1E, 0x2F, 0x34}};
inline constexpr const char* blank_board_class_text = "{7A1E4C52-3D9B-4F6E-9A27-5B8C0D1E2F34}";

}  // namespace winusb_interface
