#include "hid_com_port_driver.h"

#include "emulated_report_transport.h"
#include "device_watch.h"
#include "sim/usb/usb_ids.h"

namespace drivers {

HidComPortDriver::HidComPortDriver(sim::Scheduler& scheduler, sim::usb::UsbHost& host, int com_number,
                                   sim::Ticks listing_delay)
    : scheduler_(scheduler), host_(host), com_number_(com_number), listing_delay_(listing_delay),
      port_(std::make_shared<bridge_com::BridgeComPort>(
          std::make_unique<EmulatedReportTransport>(host, [this] { return listed_; })))
{
    watch_device(host_, usb_ids::bridge, alive_, [this] { bridge_arrived(); }, [this] { bridge_left(); });
}

HidComPortDriver::~HidComPortDriver()
{
    *alive_ = false;
    if (listing_pending_)
        scheduler_.cancel(listing_event_);
    port_->close();
}

std::string HidComPortDriver::port_path() const
{
    return "\\\\.\\COM" + std::to_string(com_number_);
}

void HidComPortDriver::bind_registry(platform::Registry* registry)
{
    registry_ = registry;
    if (registry_ && listed_)
        registry_->set_string(HKEY_LOCAL_MACHINE, serial_map, device_name, "COM" + std::to_string(com_number_));
}

void HidComPortDriver::bridge_arrived()
{
    if (listed_ || listing_pending_)
        return;
    listing_pending_ = true;
    listing_event_ = scheduler_.after(listing_delay_, [this] {
        listing_pending_ = false;
        set_listed(true);
    });
}

void HidComPortDriver::bridge_left()
{
    if (listing_pending_) {
        scheduler_.cancel(listing_event_);
        listing_pending_ = false;
    }
    if (listed_)
        set_listed(false);
}

void HidComPortDriver::set_listed(bool listed)
{
    listed_ = listed;
    if (registry_) {
        if (listed)
            registry_->set_string(HKEY_LOCAL_MACHINE, serial_map, device_name, "COM" + std::to_string(com_number_));
        else
            registry_->remove_value(HKEY_LOCAL_MACHINE, serial_map, device_name);
    }
    if (listener_)
        listener_(listed);
}

}  // namespace drivers
