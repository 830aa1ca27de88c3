// Windows' own HID class driver on the emulated USB host, as a program sees
// it through SetupAPI and hid.dll on a system where nothing is installed for
// the bridge.
//
// Arrival. arrival_delay (300 ms of emulated time) after the host has
// enumerated the bridge (usb_ids::bridge), the bound machine lists the device
// (instance bridge_instance_id, hardware ids HID\VID_04B4&PID_5502&REV_<bcd>
// and HID\VID_04B4&PID_5502, enumerator HID) with one interface of the HID
// class (HidD_GetHidGuid) at bridge_interface_path, and a HidClassDevice
// behind that path. When the bridge leaves the bus both go, and the device
// is gone for good: every call on a handle still open on it fails with
// ERROR_DEVICE_NOT_CONNECTED, and pending reads and writes end so.
//
// The device (platform::HidDevice), with the bridge's report sizes (input and
// output 65 bytes, feature 6: report id 0 first):
//   - opens are shared (no exclusive use), any access;
//   - HidD_GetAttributes: the vendor and product ids and bcdDevice;
//   - HidD_SetFeature: exactly 6 bytes (else ERROR_INVALID_USER_BUFFER),
//     report id 0 (else ERROR_INVALID_PARAMETER), sent as SET_REPORT
//     (feature, id 0) of the 5 bytes; a stall is ERROR_GEN_FAILURE.
//     HidD_GetFeature likewise with GET_REPORT;
//   - ReadFile: a buffer of at least 65 bytes (else ERROR_INVALID_USER_BUFFER),
//     read access; one report a read, id 0 then the 64 bytes, oldest first.
//     IN reports are collected by polling EP1 IN every frame from the first
//     read until the last handle closes, into a ring of input_buffers
//     reports that drops the oldest when full, and a read ends as soon as
//     one is there;
//   - WriteFile: exactly 65 bytes (else ERROR_INVALID_USER_BUFFER), report id
//     0, write access; each becomes one interrupt OUT transfer on EP2, in the
//     order written, and ends when the board has taken it (a NAKing board
//     holds it back); a failed transfer is ERROR_GEN_FAILURE.
// Unlike Windows, the ring is the device's (shared by its handles) and the
// polling waits for the first read: reports sent before any program read
// the device wait in the board instead of being dropped.
#pragma once

#include "hid_device.h"
#include "machine.h"
#include "sim/usb/usb_host.h"

#include <array>
#include <deque>
#include <memory>

namespace drivers {

class HidClassDevice;

class HidClassDriver {
public:
    static constexpr sim::Ticks arrival_delay = 300 * sim::ticks_per_ms;
    static constexpr const char* bridge_instance_id = "HID\\VID_04B4&PID_5502\\7&2F1A3C4D&0&0000";
    static constexpr const char* bridge_interface_path =
        "\\\\?\\hid#vid_04b4&pid_5502#7&2f1a3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

    HidClassDriver(sim::Scheduler& scheduler, sim::usb::UsbHost& host);
    ~HidClassDriver();
    HidClassDriver(const HidClassDriver&) = delete;
    HidClassDriver& operator=(const HidClassDriver&) = delete;

    // Show the bridge to this machine from now on (null: to none). A machine
    // left keeps what it was shown, untouched (it may be ending).
    void bind(platform::Machine* machine);
    // The bridge's device while it is there (else null).
    std::shared_ptr<HidClassDevice> device() { return device_; }

private:
    void bridge_arrived();
    void bridge_left();
    void show(bool shown);

    sim::Scheduler& scheduler_;
    sim::usb::UsbHost& host_;
    platform::Machine* machine_ = nullptr;
    std::shared_ptr<HidClassDevice> device_;
    bool arrival_pending_ = false;
    sim::Scheduler::EventId arrival_event_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class HidClassDevice : public platform::HidDevice, public std::enable_shared_from_this<HidClassDevice> {
public:
    static constexpr std::size_t input_buffers = 32;
    static constexpr DWORD report_bytes = 65;
    static constexpr DWORD feature_bytes = 6;

    HidClassDevice(sim::usb::UsbHost& host, HIDD_ATTRIBUTES attributes);
    ~HidClassDevice() override;

    LONG open(DWORD access, DWORD share_mode) override;
    void close() override;
    std::shared_ptr<platform::PendingIo> start_read(uint8_t* buffer, DWORD count) override;
    std::shared_ptr<platform::PendingIo> start_write(const uint8_t* bytes, DWORD count) override;
    DWORD attributes(HIDD_ATTRIBUTES& attributes) override;
    DWORD set_feature(const uint8_t* report, DWORD length) override;
    DWORD get_feature(uint8_t* report, DWORD length) override;

    // The bridge has left the bus: everything fails from now on.
    void gone();
    bool present() const { return present_; }
    // Reports waiting in the ring; reports dropped because it was full.
    std::size_t waiting_reports() const { return ring_.size(); }
    std::uint64_t dropped_reports() const { return dropped_; }

    class Read;
    class Write;

private:
    void in_report(const std::uint8_t* data, std::size_t length);
    void serve_reads();
    void send_next_write();
    void set_polling(bool on);

    sim::usb::UsbHost& host_;
    HIDD_ATTRIBUTES attributes_;
    bool present_ = true;
    int opens_ = 0;
    bool polling_ = false;
    std::deque<std::array<std::uint8_t, 65>> ring_;
    std::uint64_t dropped_ = 0;
    std::deque<std::shared_ptr<Read>> reads_;
    std::deque<std::shared_ptr<Write>> writes_;
    bool write_in_flight_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace drivers
