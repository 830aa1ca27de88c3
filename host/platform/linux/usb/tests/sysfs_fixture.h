// A small sysfs and /dev under a temporary root, laid out as the kernel lays
// them out (device directories under sys/devices, symlinks from sys/bus and
// sys/class), for discovery to be pointed at. Nodes are plain files; a test
// that needs a node to talk through opens a socketpair or a fake instead.
#pragma once

#include "sim/usb/usb_ids.h"

#include <string>

namespace linux_usb::testing {

class SysfsFixture {
public:
    SysfsFixture();  // an empty tree, with a root hub usb1 (1d6b:0001)
    ~SysfsFixture();
    SysfsFixture(const SysfsFixture&) = delete;
    SysfsFixture& operator=(const SysfsFixture&) = delete;

    const std::string& root() const { return root_; }
    // The USB device "1-<port>" on bus 1 with address `address`; its usbfs
    // node is made unless without_node. Returns the node's path.
    std::string plug_usb_device(int port, usb_ids::Identity identity, int address, bool without_node = false);
    // A HID interface on USB device "1-<port>" with the node /dev/<hidraw>.
    // Returns the node's path.
    std::string plug_hidraw(int port, const std::string& hidraw, usb_ids::Identity identity);
    // Device "1-<port>" leaves: its sysfs entries and nodes go.
    void unplug(int port);

private:
    std::string write_file(const std::string& path, const std::string& text);
    std::string root_;
    int next_hid_ = 1;
};

}  // namespace linux_usb::testing
