#include "hid_class_driver.h"

#include "device_watch.h"
#include "sim/usb/usb_ids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace drivers {

namespace {

constexpr std::uint8_t class_out_to_interface = 0x21;
constexpr std::uint8_t class_in_from_interface = 0xA1;
constexpr std::uint8_t get_report = 0x01;
constexpr std::uint8_t set_report = 0x09;
constexpr std::uint16_t feature_report_id0 = 0x0300;  // report type 3 (feature), id 0
constexpr std::uint8_t in_endpoint = 1;
constexpr std::uint8_t out_endpoint = 2;
constexpr unsigned poll_interval_frames = 1;

HIDD_ATTRIBUTES attributes_of(const sim::usb::DeviceInfo& info)
{
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    attributes.VendorID = info.vendor_id;
    attributes.ProductID = info.product_id;
    if (info.device_descriptor.size() >= 14)
        attributes.VersionNumber = std::uint16_t(info.device_descriptor[12] | info.device_descriptor[13] << 8);
    return attributes;
}

}  // namespace

// ---- the operations in progress ----

class HidClassDevice::Read : public platform::PendingIo {
public:
    Read(std::weak_ptr<HidClassDevice> device, uint8_t* buffer) : device_(std::move(device)), buffer_(buffer) {}
    bool finished() override { return ended_; }
    void cancel() override
    {
        if (ended_)
            return;
        end(false, 0, ERROR_OPERATION_ABORTED);
        if (auto device = device_.lock())
            std::erase_if(device->reads_, [this](const auto& read) { return read.get() == this; });
    }
    void deliver(const std::array<std::uint8_t, 65>& report)
    {
        std::memcpy(buffer_, report.data(), report.size());
        end(true, (DWORD)report.size(), 0);
    }
    void end(bool succeeded, DWORD count, DWORD error_code)
    {
        ended_ = true;
        ok = succeeded;
        done = count;
        error = error_code;
    }

private:
    std::weak_ptr<HidClassDevice> device_;
    uint8_t* buffer_;
    bool ended_ = false;
};

class HidClassDevice::Write : public platform::PendingIo {
public:
    Write(std::weak_ptr<HidClassDevice> device, const uint8_t* bytes)
        : device_(std::move(device)), report_(bytes + 1, bytes + report_bytes)
    {
    }
    bool finished() override { return ended_; }
    // A report already handed to the host goes out anyway; one still queued is dropped.
    void cancel() override
    {
        if (ended_)
            return;
        end(false, 0, ERROR_OPERATION_ABORTED);
        if (auto device = device_.lock()) {
            if (!device->writes_.empty() && device->writes_.front().get() == this && device->write_in_flight_)
                return;
            std::erase_if(device->writes_, [this](const auto& write) { return write.get() == this; });
        }
    }
    void end(bool succeeded, DWORD count, DWORD error_code)
    {
        ended_ = true;
        ok = succeeded;
        done = count;
        error = error_code;
    }
    const std::vector<std::uint8_t>& report() const { return report_; }

private:
    std::weak_ptr<HidClassDevice> device_;
    std::vector<std::uint8_t> report_;
    bool ended_ = false;
};

// ---- the driver ----

HidClassDriver::HidClassDriver(sim::Scheduler& scheduler, sim::usb::UsbHost& host) : scheduler_(scheduler), host_(host)
{
    watch_device(host_, usb_ids::bridge, alive_, [this] { bridge_arrived(); }, [this] { bridge_left(); });
}

HidClassDriver::~HidClassDriver()
{
    *alive_ = false;
    if (arrival_pending_)
        scheduler_.cancel(arrival_event_);
    if (device_)
        device_->gone();
}

void HidClassDriver::bind(platform::Machine* machine)
{
    machine_ = machine;
    if (machine_ && device_)
        show(true);
}

void HidClassDriver::show(bool shown)
{
    if (!shown) {
        machine_->unlist_device(bridge_instance_id);
        machine_->remove_device(bridge_interface_path);
        return;
    }
    const auto& info = host_.device();
    platform::ListedDevice listed{bridge_instance_id,
                                  platform::hardware_ids("HID", info.vendor_id, info.product_id,
                                                         attributes_of(info).VersionNumber),
                                  "HID",
                                  {{platform::hid_interface_class, bridge_interface_path}}};
    machine_->list_device(std::move(listed));
    machine_->add_device(bridge_interface_path, device_);
}

void HidClassDriver::bridge_arrived()
{
    if (device_ || arrival_pending_)
        return;
    arrival_pending_ = true;
    arrival_event_ = scheduler_.after(arrival_delay, [this] {
        arrival_pending_ = false;
        device_ = std::make_shared<HidClassDevice>(host_, attributes_of(host_.device()));
        if (machine_)
            show(true);
    });
}

void HidClassDriver::bridge_left()
{
    if (arrival_pending_) {
        scheduler_.cancel(arrival_event_);
        arrival_pending_ = false;
    }
    if (!device_)
        return;
    if (machine_)
        show(false);
    device_->gone();
    device_.reset();
}

// ---- the device ----

HidClassDevice::HidClassDevice(sim::usb::UsbHost& host, HIDD_ATTRIBUTES attributes)
    : host_(host), attributes_(attributes)
{
}

HidClassDevice::~HidClassDevice()
{
    *alive_ = false;
    set_polling(false);
}

LONG HidClassDevice::open(DWORD, DWORD)
{
    if (!present_)
        return ERROR_DEVICE_NOT_CONNECTED;
    opens_++;
    return ERROR_SUCCESS;
}

void HidClassDevice::close()
{
    if (opens_ > 0 && --opens_ == 0) {
        set_polling(false);
        ring_.clear();
    }
}

void HidClassDevice::set_polling(bool on)
{
    if (on == polling_ || (on && !present_))
        return;
    polling_ = on;
    if (!on) {
        host_.stop_polling(in_endpoint);
        return;
    }
    host_.set_interval(0x80 | in_endpoint, poll_interval_frames);
    std::weak_ptr<bool> alive = alive_;
    host_.start_polling(in_endpoint, [this, alive](sim::usb::Result result, const std::uint8_t* data, std::size_t length) {
        if (auto a = alive.lock(); !a || !*a)
            return;
        if (result != sim::usb::Result::ok) {
            polling_ = false;  // the host has stopped polling
            return;
        }
        in_report(data, length);
    });
}

void HidClassDevice::in_report(const std::uint8_t* data, std::size_t length)
{
    std::array<std::uint8_t, 65> report{};
    std::memcpy(report.data() + 1, data, std::min<std::size_t>(length, report.size() - 1));
    if (ring_.size() == input_buffers) {
        ring_.pop_front();
        dropped_++;
    }
    ring_.push_back(report);
    serve_reads();
}

void HidClassDevice::serve_reads()
{
    while (!reads_.empty() && !ring_.empty()) {
        auto read = reads_.front();
        reads_.pop_front();
        read->deliver(ring_.front());
        ring_.pop_front();
    }
}

std::shared_ptr<platform::PendingIo> HidClassDevice::start_read(uint8_t* buffer, DWORD count)
{
    if (!present_)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_DEVICE_NOT_CONNECTED);
    if (!buffer || count < report_bytes)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_INVALID_USER_BUFFER);
    set_polling(true);
    auto read = std::make_shared<Read>(weak_from_this(), buffer);
    reads_.push_back(read);
    serve_reads();
    return read;
}

std::shared_ptr<platform::PendingIo> HidClassDevice::start_write(const uint8_t* bytes, DWORD count)
{
    if (!present_)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_DEVICE_NOT_CONNECTED);
    if (!bytes || count != report_bytes)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_INVALID_USER_BUFFER);
    if (bytes[0] != 0)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_INVALID_PARAMETER);
    auto write = std::make_shared<Write>(weak_from_this(), bytes);
    writes_.push_back(write);
    send_next_write();
    return write;
}

void HidClassDevice::send_next_write()
{
    if (write_in_flight_ || writes_.empty() || !present_)
        return;
    write_in_flight_ = true;
    const auto& report = writes_.front()->report();
    std::weak_ptr<bool> alive = alive_;
    host_.interrupt_out(out_endpoint, report.data(), report.size(),
                        [this, alive](sim::usb::Result result, const std::uint8_t*, std::size_t) {
                            if (auto a = alive.lock(); !a || !*a)
                                return;
                            write_in_flight_ = false;
                            if (writes_.empty())
                                return;
                            auto write = writes_.front();
                            writes_.pop_front();
                            if (!write->finished()) {
                                if (result == sim::usb::Result::ok)
                                    write->end(true, report_bytes, 0);
                                else
                                    write->end(false, 0, present_ ? ERROR_GEN_FAILURE : ERROR_DEVICE_NOT_CONNECTED);
                            }
                            send_next_write();
                        });
}

DWORD HidClassDevice::attributes(HIDD_ATTRIBUTES& attributes)
{
    if (!present_)
        return ERROR_DEVICE_NOT_CONNECTED;
    attributes = attributes_;
    return ERROR_SUCCESS;
}

DWORD HidClassDevice::set_feature(const uint8_t* report, DWORD length)
{
    if (!present_)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (DWORD refused = platform::check_feature_buffer(report, length, feature_bytes); refused != ERROR_SUCCESS)
        return refused;
    sim::usb::SetupPacket setup{class_out_to_interface, set_report, feature_report_id0, 0,
                                (std::uint16_t)(feature_bytes - 1)};
    auto reply = host_.control_sync(setup, std::vector<std::uint8_t>(report + 1, report + feature_bytes));
    if (reply.result == sim::usb::Result::ok)
        return ERROR_SUCCESS;
    return present_ && host_.device_connected() ? ERROR_GEN_FAILURE : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD HidClassDevice::get_feature(uint8_t* report, DWORD length)
{
    if (!present_)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (DWORD refused = platform::check_feature_buffer(report, length, feature_bytes); refused != ERROR_SUCCESS)
        return refused;
    sim::usb::SetupPacket setup{class_in_from_interface, get_report, feature_report_id0, 0,
                                (std::uint16_t)(feature_bytes - 1)};
    auto reply = host_.control_sync(setup);
    if (reply.result != sim::usb::Result::ok)
        return present_ && host_.device_connected() ? ERROR_GEN_FAILURE : ERROR_DEVICE_NOT_CONNECTED;
    std::memset(report + 1, 0, feature_bytes - 1);
    std::memcpy(report + 1, reply.data.data(), std::min<std::size_t>(reply.data.size(), feature_bytes - 1));
    return ERROR_SUCCESS;
}

void HidClassDevice::gone()
{
    if (!present_)
        return;
    present_ = false;
    set_polling(false);
    ring_.clear();
    for (auto& read : reads_)
        read->end(false, 0, ERROR_DEVICE_NOT_CONNECTED);
    reads_.clear();
    for (auto& write : writes_)
        if (!write->finished())
            write->end(false, 0, ERROR_DEVICE_NOT_CONNECTED);
    writes_.clear();
    write_in_flight_ = false;
}

}  // namespace drivers
