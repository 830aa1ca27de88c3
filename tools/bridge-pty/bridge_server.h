// A real bridge's hidraw node served on a pseudo-terminal, so that picocom,
// screen, minicom and pyserial work with the real board on Linux: the pty
// server (pty_com_port.h) over the real board's COM port
// (hidraw_com_port.h), which follows the board as it comes and goes.
//
// node "auto" serves the first bridge (usb_ids::bridge) that sysfs shows and
// that no other program holds (a bridge in use is told once and the next one
// tried); a path serves that node only, once sysfs shows it to be a bridge's:
// a path that is no hidraw node, or the node of another HID device (a
// security key, a game controller), is refused (step throws, naming it).
// With download, each blank board that appears (the chip's default device)
// first gets the bridge firmware through its usbfs node
// (firmware_download.h); a board refused for permission is tried again at
// each scan, so access granted later (udev) is used, and told once. The pty
// is the same for the whole run: the server holds a ReconnectingPort, so a
// terminal program stays on it while the board is unplugged, and the speed
// it set is sent again to the board that comes back. It says what happens:
//   bridge-pty: COM port /dev/pts/N
//   bridge-pty: waiting for a bridge
//   bridge-pty: firmware downloaded into the blank board at <node>
//   bridge-pty: bridge <node>
//   bridge-pty: bridge <node> gone, waiting for it to come back
//   bridge-pty: speed B bps        (the pty's speed, once a bridge has it)
//   bridge-pty: no permission to open <node>: ... (node_open.h)
//   bridge-pty: <node> is in use by another program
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

namespace bridge_pty {

struct BridgeServerOptions {
    std::string node = "auto";  // or a hidraw node's path
    bool download = false;
    std::string root;  // stands for "/"
    std::chrono::milliseconds scan_interval{250};
    linux_usb::HidrawReportTransport::Opener open_hidraw = linux_usb::HidrawReportTransport::open_hidraw;
    linux_usb::UsbfsEzusbDevice::Opener open_usbfs = linux_usb::UsbfsEzusbDevice::open_usbfs;
};

class BridgeServer {
public:
    using Clock = std::chrono::steady_clock;

    // say hears each line it prints. Throws std::runtime_error when no
    // pseudo-terminal can be had, or (saying nothing) when the node named is
    // there and is not a bridge's.
    BridgeServer(BridgeServerOptions options, std::function<void(const std::string& line)> say);
    const std::string& pty_path() const { return server_->device_path(); }
    // The node served now ("" while waiting).
    const std::string& serving() const { return serving_; }
    // One round at time now: notice a board gone, look for boards when due,
    // move bytes and the speed between the pty and the board. Throws
    // std::runtime_error when the node named is not a bridge's.
    void step(Clock::time_point now);

private:
    void look_for_boards();
    void download_blank_boards();
    std::vector<std::string> candidate_nodes() const;
    bool serve(const std::string& node);
    void tell_no_permission(const std::string& node);

    BridgeServerOptions options_;
    std::function<void(const std::string&)> say_;
    ReconnectingPort port_;
    std::unique_ptr<pty_port::PtyComPort> server_;
    std::string serving_;
    Clock::time_point next_scan_{};
    bool told_waiting_ = false;
    std::set<std::string> told_;        // nodes whose refusal has been told
    std::set<std::string> downloaded_;  // blank boards' nodes given the firmware (or failing it)
    std::uint32_t speed_told_ = 0;
};

}  // namespace bridge_pty
