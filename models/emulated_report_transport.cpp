#include "emulated_report_transport.h"

namespace drivers {

namespace {
constexpr std::uint8_t class_out_to_interface = 0x21;
constexpr std::uint8_t set_report = 0x09;
constexpr std::uint16_t feature_report_id0 = 0x0300;  // report type 3 (feature), id 0
constexpr unsigned poll_interval_frames = 1;
}  // namespace

EmulatedReportTransport::EmulatedReportTransport(sim::usb::UsbHost& host, std::function<bool()> listed)
    : host_(host), listed_(std::move(listed))
{
}

EmulatedReportTransport::~EmulatedReportTransport()
{
    close();
}

LONG EmulatedReportTransport::open(Listener& listener)
{
    if (!listed_())
        return ERROR_FILE_NOT_FOUND;
    listener_ = &listener;
    opened_attach_ = host_.attach_count();
    open_alive_ = std::make_shared<bool>(true);
    return ERROR_SUCCESS;
}

void EmulatedReportTransport::close()
{
    set_receiving(false);
    if (open_alive_)
        *open_alive_ = false;
    open_alive_.reset();
    listener_ = nullptr;
}

bool EmulatedReportTransport::connected() const
{
    return listener_ && host_.device_connected() && host_.attach_count() == opened_attach_;
}

bool EmulatedReportTransport::set_feature_report(const bridge_com::FeatureReport& report)
{
    sim::usb::SetupPacket setup{class_out_to_interface, set_report, feature_report_id0, 0,
                                (std::uint16_t)report.size()};
    return host_.control_sync(setup, std::vector<std::uint8_t>(report.begin(), report.end())).result ==
           sim::usb::Result::ok;
}

void EmulatedReportTransport::send_out_report(const bridge_com::Report& report)
{
    std::weak_ptr<bool> alive = open_alive_;
    // The host copies the packet.
    host_.interrupt_out(out_endpoint, report.data(), report.size(),
                        [this, alive](sim::usb::Result result, const std::uint8_t*, std::size_t) {
                            if (auto a = alive.lock(); a && *a)
                                listener_->out_report_done(result == sim::usb::Result::ok);
                        });
}

void EmulatedReportTransport::set_receiving(bool on)
{
    if (on == receiving_ || (on && !listener_))
        return;
    receiving_ = on;
    if (!on) {
        host_.stop_polling(in_endpoint);
        return;
    }
    host_.set_interval(0x80 | in_endpoint, poll_interval_frames);
    std::weak_ptr<bool> alive = open_alive_;
    host_.start_polling(in_endpoint, [this, alive](sim::usb::Result result, const std::uint8_t* data, std::size_t length) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        if (result != sim::usb::Result::ok) {
            receiving_ = false;  // the host has stopped polling
            return;
        }
        listener_->in_report(data, length);
    });
}

bool EmulatedReportTransport::wait(const std::function<bool()>& done, std::chrono::nanoseconds timeout)
{
    sim::Ticks ticks = (sim::Ticks)(timeout.count() / 1000) * sim::ticks_per_us;
    return host_.run_until(done, ticks);
}

}  // namespace drivers
