// A usbfs device node (/dev/bus/usb/BBB/DDD) as the EZ-USB device uses it:
// its descriptors and its ioctls (USBDEVFS_CONTROL, USBDEVFS_BULK,
// USBDEVFS_CLEAR_HALT, USBDEVFS_CLAIMINTERFACE). UsbfsNodeFile is the real
// node; a test puts a fake that answers the same requests in its place.
#pragma once

#include <cstdint>
#include <linux/usbdevice_fs.h>
#include <vector>

namespace linux_usb {

// A control transfer as USBDEVFS_CONTROL takes it: the setup packet's five
// fields, the data stage's buffer, and how long usbfs may wait.
inline usbdevfs_ctrltransfer usbfs_control_transfer(uint8_t request_type, uint8_t request, uint16_t value,
                                                    uint16_t index, uint16_t length, void* data, unsigned timeout_ms)
{
    usbdevfs_ctrltransfer transfer{};
    transfer.bRequestType = request_type;
    transfer.bRequest = request;
    transfer.wValue = value;
    transfer.wIndex = index;
    transfer.wLength = length;
    transfer.timeout = timeout_ms;
    transfer.data = data;
    return transfer;
}

class UsbfsFile {
public:
    virtual ~UsbfsFile() = default;
    // What read(2) of the node gives: device and configuration descriptors.
    virtual std::vector<std::uint8_t> descriptors() = 0;
    // ioctl(2) on the node: its result, or -1 with errno set.
    virtual int ioctl(unsigned long request, void* argument) = 0;
    // Wait at most timeout_ms for the device to leave the bus (the node's
    // poll(2) reports the hang-up); whether it has.
    virtual bool left_bus_within(unsigned timeout_ms) = 0;
};

// Owns an open usbfs node.
class UsbfsNodeFile : public UsbfsFile {
public:
    explicit UsbfsNodeFile(int fd) : fd_(fd) {}
    ~UsbfsNodeFile() override;
    UsbfsNodeFile(const UsbfsNodeFile&) = delete;
    UsbfsNodeFile& operator=(const UsbfsNodeFile&) = delete;
    std::vector<std::uint8_t> descriptors() override;
    int ioctl(unsigned long request, void* argument) override;
    bool left_bus_within(unsigned timeout_ms) override;

private:
    int fd_;
};

}  // namespace linux_usb
