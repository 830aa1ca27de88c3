#include "usbfs_winusb_device.h"

#include <algorithm>
#include <cerrno>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <vector>

namespace linux_usb {

UsbfsWinUsbDevice::UsbfsWinUsbDevice(std::string node, NoPermission no_permission, UsbfsEzusbDevice::Opener opener)
    : node_(std::move(node)), no_permission_(std::move(no_permission)), opener_(std::move(opener))
{
}

LONG UsbfsWinUsbDevice::open(DWORD, DWORD)
{
    if (file_)
        return ERROR_ACCESS_DENIED;
    NodeProblem problem = NodeProblem::none;
    file_ = opener_(node_, problem);
    if (file_)
        return ERROR_SUCCESS;
    if (problem == NodeProblem::no_permission) {
        if (no_permission_)
            no_permission_(node_);
        return ERROR_ACCESS_DENIED;
    }
    return problem == NodeProblem::missing ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE;
}

DWORD UsbfsWinUsbDevice::control_transfer(const WINUSB_SETUP_PACKET& setup, uint8_t* buffer, DWORD& transferred)
{
    transferred = 0;
    if (!file_ || gone_)
        return ERROR_BAD_COMMAND;
    if (setup.Length > max_control_bytes)
        return ERROR_INVALID_PARAMETER;
    bool to_host = setup.RequestType & 0x80;
    usbdevfs_ctrltransfer transfer = usbfs_control_transfer(setup.RequestType, setup.Request, setup.Value, setup.Index,
                                                             setup.Length, buffer, UsbfsEzusbDevice::request_timeout_ms);
    int done = file_->ioctl(USBDEVFS_CONTROL, &transfer);
    if (done >= 0) {
        transferred = to_host ? (DWORD)std::min<int>(done, setup.Length) : setup.Length;
        return ERROR_SUCCESS;
    }
    switch (errno) {
    case EPIPE:
        return ERROR_GEN_FAILURE;
    case ETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    case ENODEV:
    case ESHUTDOWN:
    case EPROTO:
    case EIO:
        gone_ = true;
        return ERROR_BAD_COMMAND;
    default:
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace linux_usb
