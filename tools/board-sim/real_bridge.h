// board-sim's real-bridge mode: a real bridge's hidraw node served on a
// pseudo-terminal, so that picocom, screen, minicom and pyserial work with
// the real board on Linux.
//
//   board-sim --real-bridge auto|/dev/hidrawN [--download]
//
// auto serves the first bridge (usb_ids::bridge) that sysfs shows, a path
// that node. With --download, each blank board that appears (the chip's
// default device) first gets the bridge firmware through its usbfs node
// (firmware_download.h). The pty is the same for the whole run: the pty
// server (pty_com_port.h) holds a ReconnectingPort, so a terminal program
// stays on it while the board is unplugged, and the speed it set is sent
// again to the board that comes back. board-sim says what happens:
//   board-sim: COM port /dev/pts/N
//   board-sim: waiting for a bridge
//   board-sim: firmware downloaded into the blank board at <node>
//   board-sim: bridge <node>
//   board-sim: bridge <node> gone, waiting for it to come back
//   board-sim: speed B bps
//   board-sim: no permission to open <node>: install udev/60-tazlin.rules as
//     /etc/udev/rules.d/60-tazlin.rules and plug the board in again
//   board-sim: <node> is in use by another program
// and serves until SIGINT or SIGTERM ("board-sim: stopped", status 0).
// TAZLIN_USB_ROOT points discovery at another root.
#pragma once

#include "hidraw_report_transport.h"
#include "pty_com_port.h"
#include "reconnecting_port.h"
#include "usbfs_ezusb_device.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace board_sim {

struct RealBridgeOptions {
    std::string node = "auto";  // or a hidraw node's path
    bool download = false;
    std::string root;  // stands for "/"
    std::chrono::milliseconds scan_interval{250};
    linux_usb::HidrawReportTransport::Opener open_hidraw = linux_usb::HidrawReportTransport::open_hidraw;
    linux_usb::UsbfsEzusbDevice::Opener open_usbfs = linux_usb::UsbfsEzusbDevice::open_usbfs;
};

class RealBridgeServer {
public:
    using Clock = std::chrono::steady_clock;

    // say hears each line board-sim prints. Throws std::runtime_error when
    // no pseudo-terminal can be had.
    RealBridgeServer(RealBridgeOptions options, std::function<void(const std::string& line)> say);
    const std::string& pty_path() const { return server_->device_path(); }
    // The node served now ("" while waiting).
    const std::string& serving() const { return serving_; }
    // One round at time now: notice a board gone, look for boards when due,
    // move bytes and the speed between the pty and the board.
    void step(Clock::time_point now);

private:
    void look_for_boards();
    void download_blank_boards();
    std::string bridge_node() const;
    void tell_no_permission(const std::string& node);

    RealBridgeOptions options_;
    std::function<void(const std::string&)> say_;
    ReconnectingPort port_;
    std::unique_ptr<PtyComPort> server_;
    std::string serving_;
    Clock::time_point next_scan_{};
    bool told_waiting_ = false;
    std::set<std::string> told_;        // nodes whose refusal has been told
    std::set<std::string> downloaded_;  // blank boards' nodes tried
    std::uint32_t speed_told_ = 0;
};

// The mode was asked for on the command line (and not --help).
bool wants_real_bridge(int argc, char** argv);
// Its options (argv[1..]); false with the problem.
bool parse_real_bridge(int argc, char** argv, RealBridgeOptions& options, std::string& problem);
// board-sim in real-bridge mode: the exit status.
int real_bridge_main(int argc, char** argv);

}  // namespace board_sim
