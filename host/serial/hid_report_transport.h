// The bridge's reports through Windows' own HID class driver: the transport
// under the HID port (hid_port.h), so that the port's rules are those of the
// HID virtual-COM-port driver (bridge_com_port.h, compiled into the program).
//   - open: the interface path with CreateFileA, read and write access,
//     shared (the HID class lets several programs open a collection), for
//     overlapped I/O; refused as CreateFileA says;
//   - the feature report: HidD_SetFeature of report id 0 and the 5 bytes;
//   - OUT reports: WriteFile of 65 bytes (report id 0, then the report),
//     one at a time, overlapped: done when GetOverlappedResult says so;
//   - IN reports: one overlapped ReadFile of 65 bytes kept running while
//     receiving; each one that ends gives the report after its id byte.
//     While not receiving no read is started: the HID class then keeps the
//     newest reports in its own buffers and drops the oldest, as Windows
//     gives no way to hold the board back;
//   - a read that fails, or any call that finds the device not connected,
//     means the board has gone: the transport stays unconnected until closed;
//   - pump collects what has ended, and wait pumps in 1 ms sleeps.
#pragma once

#include <windows.h>

#include <string>

#include "report_transport.h"

constexpr int hid_report_id_bytes = 1;
constexpr int hid_io_report_bytes = hid_report_id_bytes + (int)bridge_com::report_length;
constexpr int hid_feature_report_bytes = hid_report_id_bytes + (int)bridge_com::feature_report_length;

class HidReportTransport : public bridge_com::ReportTransport {
public:
    explicit HidReportTransport(std::string path);
    ~HidReportTransport() override;
    HidReportTransport(const HidReportTransport&) = delete;
    HidReportTransport& operator=(const HidReportTransport&) = delete;

    LONG open(Listener& listener) override;
    void close() override;
    bool connected() const override;
    bool set_feature_report(const bridge_com::FeatureReport& report) override;
    void send_out_report(const bridge_com::Report& report) override;
    void set_receiving(bool on) override;
    void pump() override;
    bool wait(const std::function<bool()>& done, std::chrono::nanoseconds timeout) override;

private:
    void start_reads();
    void read_ended(DWORD count);
    void note_failure(DWORD error);

    std::string path_;
    Listener* listener_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool gone_ = false;
    bool receiving_ = false;
    bool reading_ = false;
    bool writing_ = false;
    OVERLAPPED read_overlapped_{};
    OVERLAPPED write_overlapped_{};
    unsigned char in_buffer_[hid_io_report_bytes] = {};
    unsigned char out_buffer_[hid_io_report_bytes] = {};
};
