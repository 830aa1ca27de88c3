// The HID virtual-COM-port driver (the one TazlinInst installs) as the host's
// Linux build sees it, on the emulated USB host.
//
// Listing. When the host enumerates the bridge (usb_ids::bridge) the driver
// waits listing_delay (1.5 s of emulated time by default: a real driver
// takes a second or two to load the HID stack, start its device and publish
// the port) and then lists "\Device\Tazlin0" = "COM<n>" in the serial-port
// map of the registry it is bound to. When the bridge leaves the bus the
// value goes away again (a pending listing is dropped). A registry bound
// while the port is listed gets the value at once.
//
// The port behind \\.\COM<n> (also usable directly, as by board-sim) is the
// HID virtual-COM-port behaviour of bridge_com_port.h over the emulated
// bus's reports (emulated_report_transport.h): it opens only while the port
// is listed (else ERROR_FILE_NOT_FOUND), and, as the queue fills, stops
// polling EP1 IN, so that the board keeps the bytes (its own flow control).
// Everything runs on the board's scheduler in the one emulation thread.
#pragma once

#include "bridge_com_port.h"
#include "registry_model.h"
#include "sim/core/scheduler.h"
#include "sim/usb/usb_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace drivers {

class HidComPortDriver {
public:
    static constexpr sim::Ticks default_listing_delay = 1500 * sim::ticks_per_ms;
    static constexpr const char* device_name = "\\Device\\Tazlin0";
    static constexpr const char* serial_map = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

    HidComPortDriver(sim::Scheduler& scheduler, sim::usb::UsbHost& host, int com_number,
                     sim::Ticks listing_delay = default_listing_delay);
    ~HidComPortDriver();
    HidComPortDriver(const HidComPortDriver&) = delete;
    HidComPortDriver& operator=(const HidComPortDriver&) = delete;

    // List the port in this registry from now on (null: in none).
    void bind_registry(platform::Registry* registry);
    int com_number() const { return com_number_; }
    // "\\.\COM<n>", the name the port opens under.
    std::string port_path() const;
    bool listed() const { return listed_; }
    std::shared_ptr<bridge_com::BridgeComPort> port() { return port_; }
    sim::usb::UsbHost& host() { return host_; }
    // Heard each time the port is listed or taken away.
    void on_listing_change(std::function<void(bool listed)> listener) { listener_ = std::move(listener); }

private:
    void bridge_arrived();
    void bridge_left();
    void set_listed(bool listed);

    sim::Scheduler& scheduler_;
    sim::usb::UsbHost& host_;
    int com_number_;
    sim::Ticks listing_delay_;
    platform::Registry* registry_ = nullptr;
    bool listed_ = false;
    bool listing_pending_ = false;
    sim::Scheduler::EventId listing_event_ = 0;
    std::shared_ptr<bridge_com::BridgeComPort> port_;
    std::function<void(bool)> listener_;
    // Cleared by the destructor: the host's listeners outlive us.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace drivers
