#include "hid_com_port_driver.h"

#include <algorithm>

namespace drivers {

namespace {

constexpr sim::Ticks write_timeout = 5 * sim::ticks_per_second;
constexpr uint8_t flag_dtr = 0x01;
constexpr uint8_t flag_rts = 0x02;
constexpr DWORD smallest_in_queue = 128;

// What the port reports before anyone sets it: 9600 8N1, binary, DTR on.
DCB initial_dcb()
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return dcb;
}

}  // namespace

// ---- the port ----

HidComPort::HidComPort(HidComPortDriver& driver) : driver_(driver), dcb_(initial_dcb()) {}

LONG HidComPort::open(DWORD, DWORD)
{
    if (!driver_.listed())
        return ERROR_FILE_NOT_FOUND;
    if (held())
        return ERROR_ACCESS_DENIED;
    client_ = std::make_unique<sim::hid::BridgeHidClient>(driver_.host());
    gone_ = false;
    rts_ = dtr_ = false;
    receive_paused_ = false;
    update_flags();
    client_->on_in_report([this](const uint8_t* report, size_t length) { on_in_report(report, length); });
    client_->start_receiving();
    return ERROR_SUCCESS;
}

void HidComPort::close()
{
    client_.reset();
    gone_ = false;
}

bool HidComPort::read(uint8_t* buffer, DWORD count, DWORD& done)
{
    done = 0;
    if (!usable() || (!buffer && count))
        return false;
    std::vector<uint8_t> bytes = client_->read(count);
    std::copy(bytes.begin(), bytes.end(), buffer);
    done = (DWORD)bytes.size();
    resume_receiving_if_room();
    return true;
}

void HidComPort::on_in_report(const uint8_t* report, size_t length)
{
    // This report's bytes join the queue right after this call.
    size_t count = length >= 2 ? std::min<size_t>({report[1], sim::hid::BridgeHidClient::max_report_data, length - 2}) : 0;
    if (client_->available() + count + sim::hid::BridgeHidClient::max_report_data > in_queue_) {
        client_->stop_receiving();
        receive_paused_ = true;
    }
}

void HidComPort::resume_receiving_if_room()
{
    if (receive_paused_ && client_->available() + sim::hid::BridgeHidClient::max_report_data <= in_queue_) {
        receive_paused_ = false;
        client_->start_receiving();
    }
}

bool HidComPort::write(const uint8_t* bytes, DWORD count, DWORD& done)
{
    done = 0;
    if (!usable() || (!bytes && count))
        return false;
    client_->write(bytes, count);
    done = count;
    if (client_->unsent() <= out_queue_)
        return true;
    sim::hid::BridgeHidClient* client = client_.get();
    bool room = driver_.host().run_until(
        [&] { return gone_ || client->unsent() <= out_queue_ || client->send_error() != sim::usb::Result::ok; },
        write_timeout);
    return room && usable() && client->unsent() <= out_queue_;
}

bool HidComPort::setup_comm(DWORD in_queue, DWORD out_queue)
{
    if (!usable())
        return false;
    if (in_queue)
        in_queue_ = std::max(in_queue, smallest_in_queue);
    resume_receiving_if_room();
    if (out_queue)
        out_queue_ = out_queue;
    return true;
}

bool HidComPort::get_comm_state(DCB& dcb)
{
    if (!usable())
        return false;
    dcb = dcb_;
    return true;
}

bool HidComPort::set_comm_state(const DCB& dcb)
{
    if (!usable() || dcb.BaudRate == 0 || dcb.ByteSize != 8 || dcb.Parity != NOPARITY ||
        dcb.StopBits != ONESTOPBIT)
        return false;
    if (client_->set_speed(dcb.BaudRate) != sim::usb::Result::ok)
        return false;
    dcb_ = dcb;
    return true;
}

bool HidComPort::set_comm_mask(DWORD) { return usable(); }

bool HidComPort::escape_comm_function(DWORD function)
{
    if (!usable())
        return false;
    switch (function) {
    case SETRTS: rts_ = true; break;
    case CLRRTS: rts_ = false; break;
    case SETDTR: dtr_ = true; break;
    case CLRDTR: dtr_ = false; break;
    default: return false;
    }
    update_flags();
    return true;
}

void HidComPort::update_flags()
{
    client_->set_out_flags(uint8_t((dtr_ ? flag_dtr : 0) | (rts_ ? flag_rts : 0)));
}

bool HidComPort::clear_comm_error(DWORD& errors, COMSTAT& status)
{
    if (!usable())
        return false;
    errors = 0;
    status = COMSTAT{};
    status.cbInQue = (DWORD)client_->available();
    status.cbOutQue = (DWORD)client_->unsent();
    return true;
}

// ---- the driver ----

HidComPortDriver::HidComPortDriver(sim::Scheduler& scheduler, sim::usb::UsbHost& host, int com_number,
                                   sim::Ticks listing_delay)
    : scheduler_(scheduler), host_(host), com_number_(com_number), listing_delay_(listing_delay),
      port_(std::make_shared<HidComPort>(*this))
{
    std::weak_ptr<bool> alive = alive_;
    host_.on_attach([this, alive](const sim::usb::DeviceInfo& info) {
        if (auto a = alive.lock(); a && *a && info.vendor_id == bridge_vendor_id &&
                                   info.product_id == bridge_product_id)
            bridge_arrived();
    });
    host_.on_detach([this, alive](const sim::usb::DeviceInfo&) {
        if (auto a = alive.lock(); a && *a)
            bridge_left();
    });
}

HidComPortDriver::~HidComPortDriver()
{
    *alive_ = false;
    if (listing_pending_)
        scheduler_.cancel(listing_event_);
    port_->client_.reset();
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
    if (port_->held())
        port_->device_gone();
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
