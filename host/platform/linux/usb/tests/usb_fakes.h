// Stand-ins for a board's nodes: a fake usbfs node that answers the ioctls
// as a board and the kernel would and keeps a log of them, and hidraw nodes
// on socketpairs (a SOCK_SEQPACKET pair keeps each report whole, as hidraw
// does) whose HIDIOCSFEATURE is kept for the test.
#pragma once

#include "hidraw_file.h"
#include "hidraw_report_transport.h"
#include "usbfs_ezusb_device.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace linux_usb::testing {

// What a fake board on usbfs answers, and what it was asked.
struct FakeUsbfsBoard {
    // Device descriptor, then a configuration: interface 0 with bulk
    // endpoints 0x02 and 0x82 (64 bytes), and alternate setting 1 with 0x04
    // (not a pipe).
    std::vector<uint8_t> descriptors = {
        18, 1, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 64, 0x47, 0x05, 0x31, 0x21, 0x01, 0x00, 0, 0, 0, 1,
        9, 2, 39, 0, 1, 1, 0, 0x80, 50,
        9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0,
        7, 5, 0x02, 0x02, 64, 0, 0,
        7, 5, 0x82, 0x02, 64, 0, 0,
        9, 4, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0,
        7, 5, 0x04, 0x02, 64, 0, 0,
    };
    // None, as the chip's default device: every string request stalls.
    std::map<uint8_t, std::string> strings;
    std::deque<std::vector<uint8_t>> bulk_in;  // what each IN transfer returns
    std::vector<uint8_t> bulk_out;             // every byte written
    bool stall = false;                        // every transfer fails with EPIPE
    std::vector<std::string> log;              // "control 40 a0 7f92 0000 1", "bulk 02 16384", ...
    std::vector<std::vector<uint8_t>> control_data;  // each control transfer's data to the device
    // Heard after each control transfer to the device (wValue, its data):
    // a test's board renumerates on the release of its 8051.
    std::function<void(uint16_t value, const std::vector<uint8_t>& data)> on_control_out;
    // The release (CPUCS = 0) fails with this errno after on_control_out has
    // heard it, as when its status stage comes after the board left; 0: it
    // succeeds.
    int release_errno = 0;
    bool left_bus = false;  // what the node's poll reports: the board has gone
};

std::unique_ptr<UsbfsFile> fake_usbfs(std::shared_ptr<FakeUsbfsBoard> board);

// A hidraw node on one end of a socketpair; the test holds the other end.
struct SocketHidraw {
    SocketHidraw();
    ~SocketHidraw();
    // The opener that gives the node's end once (the next open: none, as a
    // node that is gone).
    HidrawReportTransport::Opener opener();
    // Send an IN report as the board would.
    void send_in_report(const std::vector<uint8_t>& report);
    // The next thing written to the node (an OUT report with its report
    // number), or empty when nothing is waiting.
    std::vector<uint8_t> written();
    // The board goes: the test's end closes.
    void hang_up();

    int node_end = -1;
    int board_end = -1;
    std::shared_ptr<std::vector<std::vector<uint8_t>>> features =
        std::make_shared<std::vector<std::vector<uint8_t>>>();  // each HIDIOCSFEATURE's bytes
    // Heard after each HIDIOCSFEATURE: a test's far end answers once the speed is set.
    std::shared_ptr<std::function<void()>> on_feature = std::make_shared<std::function<void()>>();
};

// The hidraw nodes of the bridges a test has plugged, by node path.
struct SocketHidraws {
    // A new socketpair node at node (a path the fixture tree gave).
    SocketHidraw& add(const std::string& node);
    // The usb world's hidraw opener over these nodes: one never added is missing.
    std::unique_ptr<HidrawFile> open(const std::string& node, NodeProblem& problem);

    std::map<std::string, std::unique_ptr<SocketHidraw>> nodes;
};

}  // namespace linux_usb::testing
