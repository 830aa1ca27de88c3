// The bridge's reports on a Linux hidraw node: the transport under the real
// board's COM port (hidraw_com_port.h).
//   - open opens the node (read-write, non-blocking) and locks it (flock,
//     exclusive), so that two programs (the host and bridge-pty, say) never
//     share one board's reports: a node in use fails with
//     ERROR_ACCESS_DENIED, as a COM port in use does on Windows; a node gone
//     with ERROR_FILE_NOT_FOUND; a node the user may not open with
//     ERROR_ACCESS_DENIED once no_permission has been told;
//   - pump reads the reports waiting on the node, while receiving. While not,
//     they wait in the kernel's buffer, which holds 63 reports (a ring of
//     HIDRAW_BUFFER_SIZE 64 with one slot always empty) and then drops new
//     ones: the kernel polls the board's IN endpoint whatever a reader
//     does, so on hidraw the port cannot hold the board back as the driver
//     model does;
//   - an OUT report is one write(2) of report number 0 and the 64 bytes. The
//     kernel's write ends when the board has taken the report (or fails
//     after its own time-out), so out_report_done comes before
//     send_out_report returns;
//   - the feature report: HIDIOCSFEATURE of report number 0 and the 5 bytes;
//   - a failing read or write (EIO, ENODEV: the board unplugged) or a hung
//     up node means the board is gone for this open;
//   - wait reads the node as reports come (poll(2)) until done() holds or
//     timeout of real time has passed.
#pragma once

#include "hidraw_file.h"
#include "node_open.h"
#include "report_transport.h"

#include <memory>
#include <string>

namespace linux_usb {

class HidrawReportTransport : public bridge_com::ReportTransport {
public:
    // Opens a node: the file, or null with the problem.
    using Opener = std::function<std::unique_ptr<HidrawFile>(const std::string& node, NodeProblem& problem)>;
    static std::unique_ptr<HidrawFile> open_hidraw(const std::string& node, NodeProblem& problem);

    HidrawReportTransport(std::string node, NoPermission no_permission, Opener opener = open_hidraw);
    const std::string& node() const { return node_; }

    LONG open(Listener& listener) override;
    void close() override;
    bool connected() const override { return file_ && !gone_; }
    bool set_feature_report(const bridge_com::FeatureReport& report) override;
    void send_out_report(const bridge_com::Report& report) override;
    void set_receiving(bool on) override { receiving_ = on; }
    void pump() override;
    bool wait(const std::function<bool()>& done, std::chrono::nanoseconds timeout) override;

private:
    std::string node_;
    NoPermission no_permission_;
    Opener opener_;
    std::unique_ptr<HidrawFile> file_;
    Listener* listener_ = nullptr;
    bool receiving_ = false;
    bool gone_ = false;
};

}  // namespace linux_usb
