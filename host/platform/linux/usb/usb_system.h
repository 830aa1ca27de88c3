// The real machine's USB devices behind the World's names: the system of the
// usb world (worlds/usb_world.h makes the program's).
//
// scan() looks at sysfs (sysfs_discovery.h) and makes the World show what is
// plugged in now, as the two Windows drivers would:
//   - \\.\ezusb-N: the N-th board that shows the chip's default device
//     (usb_ids::blank_board, in sysfs order), through its usbfs node
//     (usbfs_ezusb_device.h);
//   - HARDWARE\DEVICEMAP\SERIALCOMM: \Device\Tazlin<k> = COM<n> for each
//     bridge's hidraw node (serial_map_listing.h);
//   - \\.\COM<n>: that node as the bridge's COM port (hidraw_com_port.h).
// Without the vendor drivers (vendor_drivers false, TAZLIN_DRIVERS=none) it
// shows them as Windows' own drivers would instead: each blank board as a
// USB device bound to WinUSB (listed for SetupAPI with its hardware ids and
// the interface GUID in its registry key, usbfs_winusb_device.h behind the
// interface path), each bridge's hidraw node as a HID collection of the HID
// class (hidraw_hid_device.h).
// A board gone takes its names away (a handle still open keeps its device,
// whose calls then fail); a board back gets a fresh device. The World's
// clock (UsbClock) scans every scan_interval, as a driver notices a board
// within a moment; install() scans at once.
#pragma once

#include "hidraw_report_transport.h"
#include "serial_map_listing.h"
#include "usbfs_ezusb_device.h"
#include "world.h"

#include <map>
#include <memory>
#include <string>

namespace linux_usb {

class UsbSystem {
public:
    struct Options {
        std::string root;  // stands for "/": usb_root_from_environment()
        platform::Nanoseconds grace = SerialMapListing::default_grace;
        // Told a node the user may not open; unset: the host's message on
        // the World's console.
        NoPermission no_permission;
        UsbfsEzusbDevice::Opener open_usbfs = UsbfsEzusbDevice::open_usbfs;
        HidrawReportTransport::Opener open_hidraw = HidrawReportTransport::open_hidraw;
        bool vendor_drivers = true;
    };
    // The interface paths the usb world without the vendor drivers gives a
    // blank board and a bridge, by their sysfs names.
    static std::string winusb_interface_path(const std::string& sysfs_name);
    static std::string hid_interface_path(const std::string& sysfs_name);

    explicit UsbSystem(Options options);
    // Show the machine's boards in world from now on.
    void install(platform::World& world);
    // Bring the World's names in step with what is plugged in.
    void scan();
    const std::vector<SerialMapListing::Listed>& listed() const { return listing_->listed(); }

private:
    // Make names (name -> node) the devices of kind behind the World's names.
    template <typename Make>
    void show(std::map<std::string, std::string>& shown, const std::map<std::string, std::string>& now, Make make);
    void tell_no_permission(const std::string& node);
    void scan_class_drivers(const NoPermission& no_permission);
    // One device shown through SetupAPI: its instance id -> node and path.
    struct ClassShown {
        std::string node;
        std::string path;
    };

    Options options_;
    platform::World* world_ = nullptr;
    std::unique_ptr<SerialMapListing> listing_;
    std::map<std::string, std::string> ezusb_shown_;  // \\.\ezusb-N -> node
    std::map<std::string, std::string> com_shown_;    // \\.\COM<n> -> node
    std::map<std::string, ClassShown> class_shown_;   // instance id -> node, path
};

// The World's clock in the usb world: the program's time, counted as a
// ManualClock does (a PacedClock around it keeps it to the wall clock), and
// a scan of the system every scan_interval of it.
class UsbClock : public platform::Clock {
public:
    static constexpr std::chrono::milliseconds default_scan_interval{250};
    explicit UsbClock(std::shared_ptr<UsbSystem> system,
                      platform::Nanoseconds scan_interval = default_scan_interval);
    platform::Nanoseconds now() const override { return now_; }
    void advance(platform::Nanoseconds duration) override;

private:
    std::shared_ptr<UsbSystem> system_;
    platform::Nanoseconds interval_;
    platform::Nanoseconds now_{0};
    platform::Nanoseconds next_scan_{0};
};

}  // namespace linux_usb
