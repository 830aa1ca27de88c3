// The bridge's reports on the emulated USB host: the transport under the HID
// virtual-COM-port driver model (hid_com_port_driver.h).
//   - open succeeds only while the driver lists the port (else
//     ERROR_FILE_NOT_FOUND); the board opened is the one enumerated then, and
//     once it leaves the bus (or comes back as another attachment) the
//     transport is no longer connected;
//   - IN reports: EP1 IN polled every 1 ms while receiving, stopped (the
//     board NAKs and keeps its bytes) while not; a failed poll ends receiving;
//   - OUT reports: one interrupt transfer on EP2 OUT each, done when the
//     board has ACKed it (a NAKing board holds it back);
//   - the feature report: SET_REPORT (0x21, 0x09, wValue 0x0300, wIndex 0),
//     run synchronously on the board;
//   - wait runs the board.
// Everything runs on the board's scheduler in the one emulation thread.
#pragma once

#include "report_transport.h"
#include "sim/usb/usb_host.h"

#include <functional>
#include <memory>

namespace drivers {

class EmulatedReportTransport : public bridge_com::ReportTransport {
public:
    static constexpr std::uint8_t in_endpoint = 1;
    static constexpr std::uint8_t out_endpoint = 2;

    // listed: whether the driver lists the port now.
    EmulatedReportTransport(sim::usb::UsbHost& host, std::function<bool()> listed);
    ~EmulatedReportTransport() override;

    LONG open(Listener& listener) override;
    void close() override;
    bool connected() const override;
    bool set_feature_report(const bridge_com::FeatureReport& report) override;
    void send_out_report(const bridge_com::Report& report) override;
    void set_receiving(bool on) override;
    void pump() override {}
    bool wait(const std::function<bool()>& done, std::chrono::nanoseconds timeout) override;

private:
    sim::usb::UsbHost& host_;
    std::function<bool()> listed_;
    Listener* listener_ = nullptr;
    std::uint64_t opened_attach_ = 0;
    bool receiving_ = false;
    // One per open: a transfer that ends after the close must not reach the
    // listener.
    std::shared_ptr<bool> open_alive_;
};

}  // namespace drivers
