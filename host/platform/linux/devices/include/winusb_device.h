// A USB device bound to WinUSB behind its interface path: WinUsb_Initialize
// works on a handle opened on it with FILE_FLAG_OVERLAPPED, and control
// transfers go to its default pipe. A handle on any other device refuses
// WinUsb_Initialize with ERROR_INVALID_FUNCTION.
#pragma once

#include <winusb.h>

#include "device.h"

namespace platform {

class WinUsbDevice : public Device {
public:
    // One control transfer of setup.Length bytes (buffer_length at least
    // that): ERROR_SUCCESS and the bytes moved, or the error Windows gives
    // (ERROR_GEN_FAILURE for a stall, ERROR_BAD_COMMAND once the device has
    // left, ERROR_SEM_TIMEOUT when it does not answer).
    virtual DWORD control_transfer(const WINUSB_SETUP_PACKET& setup, uint8_t* buffer, DWORD& transferred) = 0;
};

}  // namespace platform
