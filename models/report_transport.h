// How the HID virtual-COM-port behaviour (bridge_port_rules.h) reaches a
// bridge: whole reports to and from the board, and nothing of a COM port.
// The emulated USB host gives one (emulated_report_transport.h), a Linux
// hidraw node another (hidraw_report_transport.h).
//
// The reports are those of the bridge: 64-byte IN reports (status, count,
// data), 64-byte OUT reports (flags, count, data) and the 5-byte feature
// report, none with a report id.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace bridge_com {

inline constexpr std::size_t report_length = 64;
inline constexpr std::size_t max_report_data = 62;
inline constexpr std::size_t feature_report_length = 5;
using Report = std::array<std::uint8_t, report_length>;
using FeatureReport = std::array<std::uint8_t, feature_report_length>;

class ReportTransport {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // An IN report came, `length` bytes as the board sent them.
        virtual void in_report(const std::uint8_t* report, std::size_t length) = 0;
        // The OUT report last handed over was taken (ok) or failed.
        virtual void out_report_done(bool ok) = 0;
    };

    virtual ~ReportTransport() = default;
    // Reach the board for one open of the port: ERROR_SUCCESS, or the error
    // that refuses the open. Reports go to listener until close().
    virtual LONG open(Listener& listener) = 0;
    virtual void close() = 0;
    // The board opened is still there; once gone it stays gone for this open.
    virtual bool connected() const = 0;
    // SET_REPORT of the feature report; true when the board took it.
    virtual bool set_feature_report(const FeatureReport& report) = 0;
    // Hand one OUT report to the board; out_report_done follows, perhaps
    // before this returns. One report at a time.
    virtual void send_out_report(const Report& report) = 0;
    // Collect IN reports, or leave them with the board (its flow control).
    virtual void set_receiving(bool on) = 0;
    // Take in the reports that have arrived by now.
    virtual void pump() = 0;
    // Let the link run until done() holds, for at most timeout; done()'s
    // value at the end.
    virtual bool wait(const std::function<bool()>& done, std::chrono::nanoseconds timeout) = 0;
};

}  // namespace bridge_com
