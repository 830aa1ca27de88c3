// The blank board through WinUSB, for a system without the EZ-USB driver
// (where a user has bound WinUSB to the chip's default device once, as the
// README tells).
//
// winusb_board_open finds a present device with hardware id
// USB\VID_0547&PID_2131 (SetupAPI over the USB enumerator), reads the device
// interface GUID its registry key names ("DeviceInterfaceGUIDs", as WinUSB's
// INF writes it), takes that interface's path, opens it for overlapped I/O
// and starts WinUSB on it. The requests are the EZ-USB driver's own
// (models/ezusb_requests.h, from the same records as ezusb.h builds), each
// carried out with WinUsb_ControlTransfer. Halt, run and download print the
// driver path's line on failure; the others print nothing.
#pragma once

#include <windows.h>
#include <winusb.h>

// The board opened through WinUSB: its interface (class and path), the
// device file and WinUSB's handle on it.
struct winusb_board {
    GUID interface_class;
    char path[512];
    HANDLE file;
    WINUSB_INTERFACE_HANDLE usb;
};

// Open the first blank board bound to WinUSB: 0, or -1 when there is none
// (or it cannot be opened).
int winusb_board_open(winusb_board* board);
void winusb_board_close(winusb_board* board);
// Hold or release the 8051 (CPUCS = 1 or 0). The released board leaves the
// bus with its new firmware, perhaps before the transfer has ended: a
// release that fails is done when the board's interface is gone within
// ezusb_requests::release_leave_wait_ms.
int winusb_board_halt_8051(winusb_board* board);
int winusb_board_run_8051(winusb_board* board);
// Write block into the 8051 memory from address 0.
int winusb_board_download(winusb_board* board, const void* block, int length);
// Read string descriptor <index> as 8-bit text (as ezusb_get_string).
int winusb_board_get_string(winusb_board* board, int index, char* text);

// Provision the board as load_firmware does on the driver (load_firmware.h),
// through WinUSB: 0 ready (its strings already match, or loaded and
// released), -1 when there is no such board or a step failed. A board whose
// strings cannot be read is not the bridge: it is loaded.
int winusb_board_load_firmware(const unsigned char* image, const char* manufacturer, const char* product);
