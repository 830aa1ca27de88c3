// The host side of the bridge's HID reports: what the HID virtual-COM-port
// driver does toward the board, on the emulated USB host.
//
// - Line speed: SET_REPORT of the 5-byte feature report (class request 0x21,
//   0x09, wValue 0x0300 = feature report, no report id, wIndex 0 = the
//   interface). This client's layout: bytes 0-3 the speed in bits per second,
//   little-endian (so byte 1 holds bits 8-15, the byte the board reads), byte
//   4 the frame format as a 16550 line-control value, 0x03 = 8N1, the only
//   frame the board has. GET_REPORT (0xA1, 0x01, 0x0300) reads it back.
// - Sending: bytes written are queued and go out as OUT reports on EP2 OUT,
//   one 64-byte packet at a time (flags, count, up to 62 data bytes); the
//   next report is built when the previous one has been accepted, so the
//   board's flow control (a NAKed EP2 OUT) holds the queue back.
// - Receiving: EP1 IN is polled every 1 ms; each report's valid data bytes
//   (as many as its count says, at most 62) join the receive queue in order,
//   and its line_status byte is kept.
//
// The synchronous calls run the board (through the host's runner) until
// their control transfer ends; the rest works on emulated time as the board
// runs.
#pragma once

#include "sim/core/scheduler.h"
#include "sim/usb/usb_host.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace sim::hid {

class BridgeHidClient {
public:
    static constexpr std::uint8_t in_endpoint = 1;   // EP1 IN
    static constexpr std::uint8_t out_endpoint = 2;  // EP2 OUT
    static constexpr std::size_t report_length = 64;
    static constexpr std::size_t max_report_data = 62;
    static constexpr std::size_t feature_report_length = 5;
    static constexpr std::uint8_t frame_8n1 = 0x03;

    using Report = std::array<std::uint8_t, report_length>;

    explicit BridgeHidClient(usb::UsbHost& host);
    ~BridgeHidClient();
    BridgeHidClient(const BridgeHidClient&) = delete;
    BridgeHidClient& operator=(const BridgeHidClient&) = delete;

    // ---- feature report (synchronous) ----------------------------------
    // This client's feature report for `bits_per_second`.
    static std::vector<std::uint8_t> feature_report_for(std::uint32_t bits_per_second);
    // SET_REPORT of the feature report for `bits_per_second`.
    usb::Result set_speed(std::uint32_t bits_per_second);
    // SET_REPORT with exactly `bytes` as the data stage (any length, for
    // tests); `w_length` (default: the bytes' count) larger than the bytes
    // ends the data stage with a short or zero-length packet.
    usb::Result set_feature_report(const std::vector<std::uint8_t>& bytes, int w_length = -1);
    // GET_REPORT of the feature report (wLength 5).
    usb::UsbHost::ControlReply get_feature_report();

    // ---- receiving -------------------------------------------------------
    // Poll EP1 IN every 1 ms from now on, until stop_receiving or a failure.
    void start_receiving();
    void stop_receiving();
    bool receiving() const { return receiving_; }
    // Bytes received and not yet read.
    std::size_t available() const { return receive_queue_.size(); }
    // Take up to `max` received bytes, oldest first.
    std::vector<std::uint8_t> read(std::size_t max = SIZE_MAX);
    // line_status of the latest IN report (0 before any).
    std::uint8_t line_status() const { return line_status_; }
    std::uint64_t in_reports() const { return in_reports_; }
    // Heard for every IN report, before its bytes are queued.
    void on_in_report(std::function<void(const std::uint8_t* report, std::size_t length)> listener)
    {
        in_listener_ = std::move(listener);
    }
    // Why polling stopped, when it did by a failure.
    usb::Result receive_error() const { return receive_error_; }

    // ---- sending ---------------------------------------------------------
    // Queue bytes for the board; OUT reports carry them as the board accepts.
    void write(const std::uint8_t* data, std::size_t length);
    void write(const std::vector<std::uint8_t>& bytes) { write(bytes.data(), bytes.size()); }
    // Bytes written and not yet accepted by the board (in a report in flight
    // or still queued).
    std::size_t unsent() const { return send_queue_.size() + in_flight_; }
    // The flags byte of the OUT reports built from now on.
    void set_out_flags(std::uint8_t flags) { out_flags_ = flags; }
    std::uint64_t out_reports() const { return out_reports_; }
    usb::Result send_error() const { return send_error_; }
    // One OUT report exactly as given (count may claim more than it carries),
    // outside the queue, which must have nothing in flight; `done` hears the result.
    void send_raw_report(const Report& report, std::function<void(usb::Result)> done = {});

private:
    void on_in_packet(usb::Result result, const std::uint8_t* data, std::size_t length);
    void send_next_report();

    usb::UsbHost& host_;
    bool receiving_ = false;
    std::deque<std::uint8_t> receive_queue_;
    std::uint8_t line_status_ = 0;
    std::uint64_t in_reports_ = 0;
    usb::Result receive_error_ = usb::Result::ok;
    std::function<void(const std::uint8_t*, std::size_t)> in_listener_;

    std::deque<std::uint8_t> send_queue_;
    std::size_t in_flight_ = 0;
    bool report_pending_ = false;
    Report out_report_{};
    std::uint8_t out_flags_ = 0;
    std::uint64_t out_reports_ = 0;
    usb::Result send_error_ = usb::Result::ok;
    // Cleared by the destructor: a transfer that ends after it must not touch us.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace sim::hid
