#include "usb_system.h"

#include "hidraw_com_port.h"
#include "hidraw_hid_device.h"
#include "usbfs_winusb_device.h"
#include "winusb_interface.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace linux_usb {

namespace {

const std::string hid_class_text = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// A sysfs attribute holding a 4-digit hex number (bcdDevice); 0 when absent.
unsigned hex_attribute(const std::string& path)
{
    std::ifstream file(path);
    std::string text;
    if (!(file >> text))
        return 0;
    return (unsigned)std::strtoul(text.c_str(), nullptr, 16);
}


}  // namespace

UsbSystem::UsbSystem(Options options) : options_(std::move(options)) {}

std::string UsbSystem::winusb_interface_path(const std::string& sysfs_name)
{
    return "\\\\?\\usb#vid_0547&pid_2131#" + sysfs_name + "#" + lower(winusb_interface::blank_board_class_text);
}

std::string UsbSystem::hid_interface_path(const std::string& sysfs_name)
{
    return "\\\\?\\hid#vid_04b4&pid_5502#" + sysfs_name + "#" + hid_class_text;
}

void UsbSystem::install(platform::World& world)
{
    world_ = &world;
    world.failure_advice = host_not_found_advice();
    listing_ = std::make_unique<SerialMapListing>(world.registry(), options_.grace);
    ezusb_shown_.clear();
    com_shown_.clear();
    class_shown_.clear();
    scan();
}

void UsbSystem::tell_no_permission(const std::string& node)
{
    if (options_.no_permission) {
        options_.no_permission(node);
    } else if (world_) {
        std::string message = host_permission_message(node);
        world_->console().write(message.data(), message.size());
        world_->console().flush();
    }
}

template <typename Make>
void UsbSystem::show(std::map<std::string, std::string>& shown, const std::map<std::string, std::string>& now,
                     Make make)
{
    for (auto it = shown.begin(); it != shown.end();) {
        auto still = now.find(it->first);
        if (still == now.end() || still->second != it->second) {
            world_->remove_device(it->first);
            it = shown.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [name, node] : now) {
        if (shown.count(name))
            continue;
        world_->add_device(name, make(node));
        shown[name] = node;
    }
}

void UsbSystem::scan()
{
    if (!world_)
        return;
    NoPermission no_permission = [this](const std::string& node) { tell_no_permission(node); };
    if (!options_.vendor_drivers) {
        scan_class_drivers(no_permission);
        return;
    }

    std::map<std::string, std::string> blanks;
    int index = 0;
    for (const FoundNode& found : find_usb_devices(options_.root, usb_ids::blank_board))
        blanks["\\\\.\\ezusb-" + std::to_string(index++)] = found.node;
    show(ezusb_shown_, blanks, [&](const std::string& node) {
        return std::make_shared<UsbfsEzusbDevice>(node, no_permission, options_.open_usbfs);
    });

    std::map<std::string, std::string> ports;
    for (const SerialMapListing::Listed& listed :
         listing_->update(find_hidraw_nodes(options_.root, usb_ids::bridge), world_->clock().now()))
        ports["\\\\.\\COM" + std::to_string(listed.port.com_number)] = listed.node.node;
    show(com_shown_, ports, [&](const std::string& node) {
        return make_hidraw_com_port(node, no_permission, options_.open_hidraw);
    });
}

void UsbSystem::scan_class_drivers(const NoPermission& no_permission)
{
    struct Found {
        std::string node;
        std::string path;
        platform::ListedDevice listed;
        bool hid;
        unsigned version;
    };
    std::map<std::string, Found> now;
    for (const FoundNode& found : find_usb_devices(options_.root, usb_ids::blank_board)) {
        std::string instance =
            platform::hardware_id("USB", usb_ids::blank_board.vendor, usb_ids::blank_board.product) + "\\" +
            found.sysfs_name;
        unsigned version = hex_attribute(options_.root + "/sys/bus/usb/devices/" + found.sysfs_name + "/bcdDevice");
        std::string path = winusb_interface_path(found.sysfs_name);
        now[instance] = {found.node, path,
                         {instance,
                          platform::hardware_ids("USB", usb_ids::blank_board.vendor, usb_ids::blank_board.product,
                                                 version),
                          "USB",
                          {{winusb_interface::blank_board_class, path}}},
                         false, version};
    }
    for (const FoundNode& found : find_hidraw_nodes(options_.root, usb_ids::bridge)) {
        std::string instance =
            platform::hardware_id("HID", usb_ids::bridge.vendor, usb_ids::bridge.product) + "\\" + found.sysfs_name;
        unsigned version =
            hex_attribute(options_.root + "/sys/class/hidraw/" + found.sysfs_name + "/device/../../bcdDevice");
        std::string path = hid_interface_path(found.sysfs_name);
        now[instance] = {found.node, path,
                         {instance, platform::hardware_ids("HID", usb_ids::bridge.vendor, usb_ids::bridge.product, version),
                          "HID", {{platform::hid_interface_class, path}}},
                         true, version};
    }
    for (auto it = class_shown_.begin(); it != class_shown_.end();) {
        auto still = now.find(it->first);
        if (still == now.end() || still->second.node != it->second.node) {
            world_->unlist_device(it->first);
            world_->remove_device(it->second.path);
            it = class_shown_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [instance, found] : now) {
        if (class_shown_.count(instance))
            continue;
        if (found.hid) {
            HIDD_ATTRIBUTES attributes{sizeof(HIDD_ATTRIBUTES), usb_ids::bridge.vendor, usb_ids::bridge.product,
                                       (USHORT)found.version};
            world_->add_device(found.path, std::make_shared<HidrawHidDevice>(found.node, attributes, no_permission,
                                                                            options_.open_hidraw));
        } else {
            std::string guids = std::string(winusb_interface::blank_board_class_text) + '\0' + '\0';
            world_->registry().set_value(HKEY_LOCAL_MACHINE, platform::device_parameters_key(instance),
                                         {"DeviceInterfaceGUIDs", REG_MULTI_SZ,
                                          std::vector<std::uint8_t>(guids.begin(), guids.end())});
            world_->add_device(found.path,
                               std::make_shared<UsbfsWinUsbDevice>(found.node, no_permission, options_.open_usbfs));
        }
        world_->list_device(found.listed);
        class_shown_[instance] = {found.node, found.path};
    }
}

UsbClock::UsbClock(std::shared_ptr<UsbSystem> system, platform::Nanoseconds scan_interval)
    : system_(std::move(system)), interval_(scan_interval), next_scan_(scan_interval)
{
}

void UsbClock::advance(platform::Nanoseconds duration)
{
    now_ += duration;
    if (now_ >= next_scan_) {
        next_scan_ = now_ + interval_;
        system_->scan();
    }
}

}  // namespace linux_usb
