#include "sysfs_discovery.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace linux_usb {

namespace {

namespace fs = std::filesystem;

constexpr unsigned hid_bus_usb = 0x0003;

// The whole of a small sysfs file ("" when it cannot be read).
std::string read_text(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool read_hex(const fs::path& path, unsigned& value)
{
    std::string text = read_text(path);
    char* end = nullptr;
    unsigned long number = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str() || number > 0xFFFF)
        return false;
    value = (unsigned)number;
    return true;
}

// The node named by DEVNAME in dir/uevent, when it exists.
bool node_of(const std::string& root, const fs::path& dir, FoundNode& found)
{
    std::string name = uevent_value(read_text(dir / "uevent"), "DEVNAME");
    if (name.empty())
        return false;
    found.node = root + "/dev/" + name;
    struct stat status;
    if (stat(found.node.c_str(), &status) != 0)
        return false;
    found.accessible = access(found.node.c_str(), R_OK | W_OK) == 0;
    return true;
}

std::vector<fs::path> entries_of(const fs::path& dir)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

std::string usb_root_from_environment()
{
    const char* root = std::getenv("TAZLIN_USB_ROOT");
    return root ? root : "";
}

std::string uevent_value(const std::string& uevent, const std::string& key)
{
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    return "";
}

bool parse_hid_id(const std::string& hid_id, unsigned& bus, unsigned& vendor, unsigned& product)
{
    unsigned long parts[3];
    const char* at = hid_id.c_str();
    for (int i = 0; i < 3; i++) {
        char* end = nullptr;
        parts[i] = std::strtoul(at, &end, 16);
        if (end == at || (i < 2 && *end != ':') || (i == 2 && *end != '\0'))
            return false;
        at = end + 1;
    }
    bus = (unsigned)parts[0];
    vendor = (unsigned)parts[1];
    product = (unsigned)parts[2];
    return true;
}

std::vector<FoundNode> find_usb_devices(const std::string& root, usb_ids::Identity identity)
{
    std::vector<FoundNode> found;
    for (const fs::path& dir : entries_of(root + "/sys/bus/usb/devices")) {
        std::string name = dir.filename().string();
        unsigned vendor = 0, product = 0;
        if (name.find(':') != std::string::npos || !read_hex(dir / "idVendor", vendor) ||
            !read_hex(dir / "idProduct", product) || vendor != identity.vendor || product != identity.product)
            continue;
        FoundNode node{name, "", name};
        if (node_of(root, dir, node))
            found.push_back(node);
    }
    return found;
}

std::vector<FoundNode> find_hidraw_nodes(const std::string& root, usb_ids::Identity identity)
{
    std::vector<FoundNode> found;
    for (const fs::path& dir : entries_of(root + "/sys/class/hidraw")) {
        std::string hid = read_text(dir / "device" / "uevent");
        unsigned bus = 0, vendor = 0, product = 0;
        if (!parse_hid_id(uevent_value(hid, "HID_ID"), bus, vendor, product) || bus != hid_bus_usb ||
            vendor != identity.vendor || product != identity.product)
            continue;
        FoundNode node{dir.filename().string(), "", uevent_value(hid, "HID_PHYS")};
        if (node.place.empty())
            node.place = node.sysfs_name;
        if (node_of(root, dir, node))
            found.push_back(node);
    }
    return found;
}

std::optional<HidDevice> hid_device_of(const std::string& root, const std::string& path)
{
    std::error_code error;
    fs::path wanted = fs::weakly_canonical(path, error);
    for (const fs::path& dir : entries_of(root + "/sys/class/hidraw")) {
        FoundNode node;
        if (!node_of(root, dir, node) || fs::weakly_canonical(node.node, error) != wanted)
            continue;
        HidDevice device;
        unsigned vendor = 0, product = 0;
        if (!parse_hid_id(uevent_value(read_text(dir / "device" / "uevent"), "HID_ID"), device.bus, vendor, product))
            return device;  // a hidraw node, of a device that does not say what it is
        device.identity = {(std::uint16_t)vendor, (std::uint16_t)product};
        return device;
    }
    return std::nullopt;
}

bool is_usb_bridge(const HidDevice& device)
{
    return device.bus == hid_bus_usb && device.identity.vendor == usb_ids::bridge.vendor &&
           device.identity.product == usb_ids::bridge.product;
}

}  // namespace linux_usb
