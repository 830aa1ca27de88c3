/*
 * Turns byte streams into 64-byte HID reports and back over an emulated USB host. write() fills a
 * queue from which one report at a time is built; each completion starts the next, so the chain
 * runs itself until the queue is empty. Received reports arrive through a polling callback that
 * strips the two header bytes and queues the data for read(). Speed requests bypass both queues
 * and wait for their control transfer. The callbacks hold only a weak reference to alive_, so they
 * do nothing once the client is gone.
 */
#include "sim/hid/bridge_hid_client.h"
#include "sim/usb/usb_protocol.h"

#include <algorithm>

namespace sim::hid {

namespace {
constexpr std::uint8_t class_out_to_interface = usb::request_class | usb::to_interface;
constexpr std::uint8_t class_in_from_interface = usb::request_in | usb::request_class | usb::to_interface;
constexpr std::uint16_t feature_report_id0 = usb::hid_feature_report << 8;   // id 0
constexpr unsigned poll_interval_frames = 1;
}

BridgeHidClient::BridgeHidClient(usb::UsbHost& host) : host_(host) {}

BridgeHidClient::~BridgeHidClient()
{
    *alive_ = false;
    if (receiving_) host_.stop_polling(in_endpoint);
}

std::vector<std::uint8_t> BridgeHidClient::feature_report_for(std::uint32_t bits_per_second)
{
    // Low byte first: 115200 is 0x0001C200 and gives 00 C2 01 00, then 03.
    return {std::uint8_t(bits_per_second), std::uint8_t(bits_per_second >> 8), std::uint8_t(bits_per_second >> 16),
            std::uint8_t(bits_per_second >> 24), frame_8n1};
}

usb::Result BridgeHidClient::set_speed(std::uint32_t bits_per_second)
{
    return set_feature_report(feature_report_for(bits_per_second));
}

usb::Result BridgeHidClient::set_feature_report(const std::vector<std::uint8_t>& bytes, int w_length)
{
    // A negative w_length means the actual byte count; 0 is a real length and is sent as such.
    std::uint16_t length = static_cast<std::uint16_t>(w_length < 0 ? bytes.size() : static_cast<std::size_t>(w_length));
    usb::SetupPacket setup{class_out_to_interface, usb::hid_set_report, feature_report_id0, 0, length};
    return host_.control_sync(setup, bytes).result;
}

usb::UsbHost::ControlReply BridgeHidClient::get_feature_report()
{
    usb::SetupPacket setup{class_in_from_interface, usb::hid_get_report, feature_report_id0, 0, feature_report_length};
    return host_.control_sync(setup);
}

void BridgeHidClient::start_receiving()
{
    // A second call would otherwise register a second poll and wipe receive_error_.
    if (receiving_) return;
    receiving_ = true;
    receive_error_ = usb::Result::ok;
    host_.set_interval(usb::request_in | in_endpoint, poll_interval_frames);
    std::weak_ptr<bool> alive = alive_;
    host_.start_polling(in_endpoint, [this, alive](usb::Result result, const std::uint8_t* data, std::size_t length) {
        if (auto a = alive.lock(); a && *a) on_in_packet(result, data, length);
    });
}

void BridgeHidClient::stop_receiving()
{
    if (!receiving_) return;
    receiving_ = false;
    host_.stop_polling(in_endpoint);
}

void BridgeHidClient::on_in_packet(usb::Result result, const std::uint8_t* data, std::size_t length)
{
    // A failure counts as stopped, so start_receiving() can begin again and the destructor leaves
    // the poll alone.
    if (result != usb::Result::ok) {
        receiving_ = false;
        receive_error_ = result;
        return;
    }
    ++in_reports_;
    if (in_listener_) in_listener_(data, length);
    if (length < 2) return;   // not a report of this device
    line_status_ = data[0];
    // The count byte is limited by the report layout and by what arrived: a count of 200 in 64
    // bytes gives 62, a count of 10 in 5 bytes gives 3.
    std::size_t count = std::min<std::size_t>({data[1], max_report_data, length - 2});
    receive_queue_.insert(receive_queue_.end(), data + 2, data + 2 + count);
}

std::vector<std::uint8_t> BridgeHidClient::read(std::size_t max)
{
    std::size_t n = std::min(max, receive_queue_.size());
    std::vector<std::uint8_t> bytes(receive_queue_.begin(), receive_queue_.begin() + static_cast<std::ptrdiff_t>(n));
    receive_queue_.erase(receive_queue_.begin(), receive_queue_.begin() + static_cast<std::ptrdiff_t>(n));
    return bytes;
}

void BridgeHidClient::write(const std::uint8_t* data, std::size_t length)
{
    send_queue_.insert(send_queue_.end(), data, data + length);
    // With a report pending, its completion picks these bytes up.
    if (!report_pending_) send_next_report();
}

void BridgeHidClient::send_next_report()
{
    if (send_queue_.empty()) return;
    std::size_t count = std::min(send_queue_.size(), max_report_data);
    // Clears the last report's data, so a shorter one is padded with zeros.
    out_report_.fill(0);
    out_report_[0] = out_flags_;
    out_report_[1] = static_cast<std::uint8_t>(count);
    std::copy_n(send_queue_.begin(), count, out_report_.begin() + 2);
    send_queue_.erase(send_queue_.begin(), send_queue_.begin() + static_cast<std::ptrdiff_t>(count));
    // These bytes have left the queue, so unsent() counts them here: after writing 70, 62 are in
    // flight and 8 queued.
    in_flight_ = count;
    report_pending_ = true;
    std::weak_ptr<bool> alive = alive_;
    host_.interrupt_out(out_endpoint, out_report_.data(), out_report_.size(),
                        [this, alive](usb::Result result, const std::uint8_t*, std::size_t) {
                            auto a = alive.lock();
                            if (!a || !*a) return;
                            report_pending_ = false;
                            in_flight_ = 0;
                            // A failure breaks the chain: the report's bytes are not queued again,
                            // and what is still queued waits for the next write().
                            if (result != usb::Result::ok) { send_error_ = result; return; }
                            ++out_reports_;
                            send_next_report();
                        });
}

void BridgeHidClient::send_raw_report(const Report& report, std::function<void(usb::Result)> done)
{
    // The host copies the packet: the caller's report need not outlive the call.
    host_.interrupt_out(out_endpoint, report.data(), report.size(),
                        [done = std::move(done)](usb::Result result, const std::uint8_t*, std::size_t) {
                            if (done) done(result);
                        });
}

} // namespace sim::hid
