// The bridge's reports on a Linux hidraw node: the transport under the real
// board's COM port (hidraw_com_port.h).
//   - open opens the node (read-write, non-blocking) and locks it (flock,
//     exclusive), so that two programs (the host and bridge-pty, say) never
//     share one board's reports: a node in use fails with
//     ERROR_ACCESS_DENIED, as a COM port in use does on Windows; a node gone
//     with ERROR_FILE_NOT_FOUND; a node the user may not open with
//     ERROR_ACCESS_DENIED once no_permission has been told;
//   - IN reports are read from the node as they come by a thread of the
//     transport's own, whatever the caller is doing: the kernel keeps only
//     63 reports (a ring of HIDRAW_BUFFER_SIZE 64 with one slot always
//     empty) and drops new ones beyond, and it polls the board's IN
//     endpoint whatever a reader does (on hidraw the port cannot hold the
//     board back as the driver model does), while a caller's write of an
//     OUT report blocks for up to 62 byte-times and a frame. The reports
//     wait here, in order, until pump hands them to the listener (while
//     receiving; pump also reads the node itself, so that a caller sees at
//     once what has come). Past waiting_limit reports waiting here, new
//     ones are dropped and counted;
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

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linux_usb {

class HidrawReportTransport : public bridge_com::ReportTransport {
public:
    // Opens a node: the file, or null with the problem.
    using Opener = std::function<std::unique_ptr<HidrawFile>(const std::string& node, NodeProblem& problem)>;
    static std::unique_ptr<HidrawFile> open_hidraw(const std::string& node, NodeProblem& problem);

    HidrawReportTransport(std::string node, NoPermission no_permission, Opener opener = open_hidraw);
    ~HidrawReportTransport() override;
    const std::string& node() const { return node_; }

    static constexpr std::size_t waiting_limit = 4096;
    // Over all of the process's transports: the most IN reports that ever
    // waited here at once, and those dropped past waiting_limit.
    static std::size_t most_ever_waiting() { return most_ever_waiting_; }
    static std::uint64_t reports_dropped() { return reports_dropped_; }

    LONG open(Listener& listener) override;
    void close() override;
    bool connected() const override { return file_ && !gone_; }
    bool set_feature_report(const bridge_com::FeatureReport& report) override;
    void send_out_report(const bridge_com::Report& report) override;
    void set_receiving(bool on) override { receiving_ = on; }
    void pump() override;
    bool wait(const std::function<bool()>& done, std::chrono::nanoseconds timeout) override;

private:
    using InReport = std::vector<std::uint8_t>;
    // Reads what the node has now into waiting_ (mutex_ held).
    void read_node();
    void read_while_open();
    void stop_reader();

    std::string node_;
    NoPermission no_permission_;
    Opener opener_;
    std::unique_ptr<HidrawFile> file_;
    Listener* listener_ = nullptr;
    bool receiving_ = false;
    std::atomic<bool> gone_ = false;
    std::mutex mutex_;
    std::deque<InReport> waiting_;
    std::thread reader_;
    int wake_[2] = {-1, -1};  // a pipe that ends the reader's wait
    static std::atomic<std::size_t> most_ever_waiting_;
    static std::atomic<std::uint64_t> reports_dropped_;
};

}  // namespace linux_usb
