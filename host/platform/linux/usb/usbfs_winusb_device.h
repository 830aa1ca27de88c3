// A blank board's usbfs node as WinUSB would show the device
// (winusb_device.h), for the usb world without the vendor drivers:
// one open at a time, and each control transfer one USBDEVFS_CONTROL.
// Errors as WinUSB gives them: ERROR_GEN_FAILURE for a stall (EPIPE),
// ERROR_SEM_TIMEOUT for a timeout, ERROR_BAD_COMMAND once the board has
// gone (ENODEV, ESHUTDOWN, EPROTO, EIO).
#pragma once

#include "usbfs_ezusb_device.h"
#include "winusb_device.h"

#include <memory>
#include <string>

namespace linux_usb {

class UsbfsWinUsbDevice : public platform::WinUsbDevice {
public:
    static constexpr DWORD max_control_bytes = 4096;

    UsbfsWinUsbDevice(std::string node, NoPermission no_permission,
                      UsbfsEzusbDevice::Opener opener = UsbfsEzusbDevice::open_usbfs);

    LONG open(DWORD access, DWORD share_mode) override;
    void close() override { file_.reset(); }
    DWORD control_transfer(const WINUSB_SETUP_PACKET& setup, uint8_t* buffer, DWORD& transferred) override;

private:
    std::string node_;
    NoPermission no_permission_;
    UsbfsEzusbDevice::Opener opener_;
    std::unique_ptr<UsbfsFile> file_;
    bool gone_ = false;
};

}  // namespace linux_usb
