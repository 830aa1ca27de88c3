// Finds a board's device nodes as udev does: through sysfs.
//
// A root directory stands for "/" (empty: the real one), so that a test can
// point discovery at a fixture tree (TAZLIN_USB_ROOT): discovery reads
// <root>/sys and names nodes under <root>/dev.
//   - USB devices: the entries of <root>/sys/bus/usb/devices that are devices
//     (no ':' in the name, which marks an interface) whose idVendor and
//     idProduct match; the node is <root>/dev/ + DEVNAME of their uevent
//     (bus/usb/BBB/DDD), the usbfs node.
//   - hidraw nodes: the entries of <root>/sys/class/hidraw whose HID device
//     (device/uevent) has HID_ID <bus>:<vendor>:<product> in hex, bus 0003
//     (USB), matching; the node is <root>/dev/ + DEVNAME of their uevent.
// An entry whose node does not exist yet (udev still making it) is left out.
// Entries come sorted by their sysfs name; each says where the device is
// plugged (the USB device's sysfs name, or the HID device's HID_PHYS) and
// whether the node can be opened for reading and writing now.
#pragma once

#include "sim/usb/usb_ids.h"

#include <optional>
#include <string>
#include <vector>

namespace linux_usb {

struct FoundNode {
    std::string sysfs_name;  // "1-1.2", "hidraw0"
    std::string node;        // the device node's path
    std::string place;       // where the board is plugged: the same place gives the same port
    bool accessible = false; // read and write allowed (access(2))
};

// TAZLIN_USB_ROOT, or "" for the real system.
std::string usb_root_from_environment();

std::vector<FoundNode> find_usb_devices(const std::string& root, usb_ids::Identity identity);
std::vector<FoundNode> find_hidraw_nodes(const std::string& root, usb_ids::Identity identity);

// The HID device behind the hidraw node at path (a symlink to it too).
struct HidDevice {
    unsigned bus = 0;  // 0003: USB
    usb_ids::Identity identity{};
};
// What sysfs shows behind path; nullopt when path is no hidraw node.
std::optional<HidDevice> hid_device_of(const std::string& root, const std::string& path);
// The device is a bridge on USB.
bool is_usb_bridge(const HidDevice& device);

// The value of KEY=value in a uevent text ("" when absent).
std::string uevent_value(const std::string& uevent, const std::string& key);
// HID_ID's bus, vendor and product ("0003:000004B4:00005502"); false when malformed.
bool parse_hid_id(const std::string& hid_id, unsigned& bus, unsigned& vendor, unsigned& product);

}  // namespace linux_usb
