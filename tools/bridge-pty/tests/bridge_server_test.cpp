// bridge-pty's server on fixture trees: a bridge (a socketpair for
// its hidraw node) served on the pty through an unplugging, the firmware
// downloaded into a blank board (a fake usbfs node), and the permission
// message. Time is the server's argument: nothing here waits for the clock.
#include "bridge_server.h"
#include "sysfs_fixture.h"
#include "usb_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using bridge_pty::BridgeServer;
using linux_usb::testing::FakeUsbfsBoard;
using linux_usb::testing::SocketHidraw;
using namespace std::chrono_literals;

struct RealBridge : ::testing::Test {
    bridge_pty::BridgeServerOptions options()
    {
        bridge_pty::BridgeServerOptions o;
        o.root = tree.root();
        o.open_hidraw = [this](const std::string& node, linux_usb::NodeProblem& problem) {
            if (held.count(node))
                return held_elsewhere();
            if (refuse_permission) {
                problem = linux_usb::NodeProblem::no_permission;
                return std::unique_ptr<linux_usb::HidrawFile>();
            }
            return hidraws.open(node, problem);
        };
        o.open_usbfs = [this](const std::string&, linux_usb::NodeProblem& problem) {
            if (refuse_usbfs) {
                problem = linux_usb::NodeProblem::no_permission;
                return std::unique_ptr<linux_usb::UsbfsFile>();
            }
            return linux_usb::testing::fake_usbfs(blank);
        };
        return o;
    }
    // A node another program holds: its lock is taken through another open.
    std::unique_ptr<linux_usb::HidrawFile> held_elsewhere()
    {
        char path[] = "/tmp/bridge_pty_test_XXXXXX";
        int holder = mkstemp(path);
        unlink(path);
        int ours = open(("/proc/self/fd/" + std::to_string(holder)).c_str(), O_RDWR);
        flock(holder, LOCK_EX);
        holders.push_back(holder);
        return std::make_unique<linux_usb::HidrawFile>(ours);
    }
    ~RealBridge() override
    {
        for (int fd : holders)
            close(fd);
    }
    SocketHidraw& plug_bridge(int port, const std::string& hidraw)
    {
        return hidraws.add(tree.plug_hidraw(port, hidraw, usb_ids::bridge));
    }
    void run(BridgeServer& server, std::chrono::milliseconds duration)
    {
        for (auto end = now + duration; now < end; now += 1ms)
            server.step(now);
    }
    bool said(const std::string& line) const { return std::count(lines.begin(), lines.end(), line) == 1; }
    int open_pty(const std::string& path, speed_t speed)
    {
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios settings{};
        tcgetattr(fd, &settings);
        cfmakeraw(&settings);
        cfsetspeed(&settings, speed);
        tcsetattr(fd, TCSANOW, &settings);
        return fd;
    }
    std::vector<uint8_t> in_report(const std::string& text)
    {
        std::vector<uint8_t> report(64, 0);
        report[1] = (uint8_t)text.size();
        std::copy(text.begin(), text.end(), report.begin() + 2);
        return report;
    }
    std::vector<std::vector<uint8_t>> reports_written(SocketHidraw& bridge)
    {
        std::vector<std::vector<uint8_t>> reports;
        for (std::vector<uint8_t> r = bridge.written(); !r.empty(); r = bridge.written())
            reports.push_back(r);
        return reports;
    }
    std::string read_pty(int fd)
    {
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, (size_t)n) : "";
    }

    linux_usb::testing::SysfsFixture tree;
    linux_usb::testing::SocketHidraws hidraws;
    std::shared_ptr<FakeUsbfsBoard> blank = std::make_shared<FakeUsbfsBoard>();
    bool refuse_permission = false;
    bool refuse_usbfs = false;
    std::set<std::string> held;  // nodes another program holds
    std::vector<int> holders;
    std::vector<std::string> lines;
    BridgeServer::Clock::time_point now{};
    std::function<void(const std::string&)> say = [this](const std::string& line) { lines.push_back(line); };
};

TEST_F(RealBridge, ServesABridgeOnOnePtyThroughAnUnplugging)
{
    BridgeServer server(options(), say);
    std::string pty = server.pty_path();
    EXPECT_TRUE(said("bridge-pty: COM port " + pty));
    run(server, 5ms);
    EXPECT_TRUE(said("bridge-pty: waiting for a bridge"));
    // No speed is told while no bridge has been given one.
    EXPECT_EQ(lines.size(), 2u) << lines.back();

    SocketHidraw* bridge = &plug_bridge(3, "hidraw1");
    int terminal = open_pty(pty, B57600);
    run(server, 300ms);
    EXPECT_TRUE(said("bridge-pty: bridge " + tree.root() + "/dev/hidraw1"));
    EXPECT_TRUE(said("bridge-pty: speed 57600 bps"));
    EXPECT_EQ(bridge->features->back(), (std::vector<uint8_t>{0, 0x00, 0xE1, 0, 0, 3}));
    ASSERT_EQ(write(terminal, "hi", 2), 2);
    run(server, 5ms);
    std::vector<uint8_t> out = bridge->written();
    ASSERT_EQ(out.size(), 65u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2, out.begin() + 5), (std::vector<uint8_t>{2, 'h', 'i'}));
    bridge->send_in_report(in_report("ok"));
    run(server, 5ms);
    EXPECT_EQ(read_pty(terminal), "ok");

    // Unplugged: the pty stays; plugged back, under another node, the board
    // gets the speed the terminal chose.
    tree.unplug(3);
    bridge->hang_up();
    run(server, 5ms);
    EXPECT_TRUE(said("bridge-pty: bridge " + tree.root() + "/dev/hidraw1 gone, waiting for it to come back"));
    ASSERT_EQ(write(terminal, "x", 1), 1);
    run(server, 5ms);
    bridge = &plug_bridge(3, "hidraw2");
    run(server, 300ms);
    EXPECT_TRUE(said("bridge-pty: bridge " + tree.root() + "/dev/hidraw2"));
    EXPECT_EQ(server.pty_path(), pty);
    ASSERT_FALSE(bridge->features->empty());
    EXPECT_EQ(bridge->features->back(), (std::vector<uint8_t>{0, 0x00, 0xE1, 0, 0, 3}));
    // What was typed while the board was away went out once it was back.
    out = bridge->written();
    ASSERT_EQ(out.size(), 65u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2, out.begin() + 4), (std::vector<uint8_t>{1, 'x'}));
    bridge->send_in_report(in_report("back"));
    run(server, 5ms);
    EXPECT_EQ(read_pty(terminal), "back");
    close(terminal);
}

// A real board's hidraw write blocks until the board takes the report: a
// poll that drained the whole pty into OUT reports would leave the IN
// reports to overflow the kernel's 64 meanwhile. One report a step, and
// what came in is on the pty in the same step.
TEST_F(RealBridge, ReadsTheBoardBetweenTwoOutReports)
{
    BridgeServer server(options(), say);
    SocketHidraw& bridge = plug_bridge(3, "hidraw1");
    int terminal = open_pty(server.pty_path(), B57600);
    run(server, 300ms);
    ASSERT_TRUE(said("bridge-pty: bridge " + tree.root() + "/dev/hidraw1"));
    std::string stream(1000, 'a');
    ASSERT_EQ(write(terminal, stream.data(), stream.size()), (ssize_t)stream.size());
    bridge.send_in_report(in_report("in"));
    run(server, 1ms);
    std::vector<std::vector<uint8_t>> out = reports_written(bridge);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][2], 62);
    EXPECT_EQ(read_pty(terminal), "in");
    run(server, 20ms);
    EXPECT_EQ(reports_written(bridge).size(), 16u);  // the rest of 1000 bytes: 17 reports in all
    close(terminal);
}

TEST_F(RealBridge, DownloadsTheFirmwareIntoEachBlankBoardOnce)
{
    std::string node = tree.plug_usb_device(2, usb_ids::blank_board, 5);
    auto o = options();
    o.download = true;
    BridgeServer server(o, say);
    run(server, 600ms);
    EXPECT_TRUE(said("bridge-pty: firmware downloaded into the blank board at " + node));
    std::vector<std::string> expected = {
        "control 40 a0 7f92 0000 1",   "control 40 a0 0000 0000 1024", "control 40 a0 0400 0000 1024",
        "control 40 a0 0800 0000 1024", "control 40 a0 0c00 0000 1024", "control 40 a0 7f92 0000 1",
    };
    EXPECT_EQ(blank->log, expected);
    EXPECT_EQ(blank->control_data.front(), std::vector<uint8_t>{1});
    EXPECT_EQ(blank->control_data.back(), std::vector<uint8_t>{0});
}

// A release whose request fails (its status stage after the firmware left
// the bus) is a download done when the node then reports the board gone.
TEST_F(RealBridge, AFailedReleaseIsADownloadWhenTheBoardLeaves)
{
    int port = 2;
    for (bool leaves : {true, false}) {
        std::string node = tree.plug_usb_device(port, usb_ids::blank_board, 5 + port);
        blank->release_errno = EPROTO;
        blank->left_bus = false;
        blank->on_control_out = [&](uint16_t value, const std::vector<uint8_t>& data) {
            if (value == 0x7F92 && data == std::vector<uint8_t>{0})
                blank->left_bus = leaves;
        };
        auto o = options();
        o.download = true;
        BridgeServer server(o, say);
        run(server, 600ms);
        EXPECT_TRUE(said(leaves ? "bridge-pty: firmware downloaded into the blank board at " + node
                                : "bridge-pty: blank board at " + node + ": the 8051 would not run"));
        tree.unplug(port++);
    }
}

TEST_F(RealBridge, SaysOnceWhichNodeItMayNotOpenAndWhichRuleToInstall)
{
    plug_bridge(3, "hidraw1");
    refuse_permission = true;
    BridgeServer server(options(), say);
    run(server, 1s);
    std::string message = "bridge-pty: no permission to open " + tree.root() +
                          "/dev/hidraw1: check that udev/60-tazlin.rules is installed in /etc/udev/rules.d/ and that "
                          "you are in the group plugdev (id -nG; after sudo usermod -aG plugdev $USER, log in again), "
                          "then plug the board in again";
    EXPECT_TRUE(said(message));
    EXPECT_EQ(server.serving(), "");
    // Plugged in again, still refused: told again.
    tree.unplug(3);
    run(server, 300ms);
    plug_bridge(3, "hidraw1");
    run(server, 300ms);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), message), 2);
}

// auto passes over a bridge another program holds, telling it once, and
// serves the next one.
TEST_F(RealBridge, AutoTakesTheNextBridgeWhenTheFirstIsHeld)
{
    std::string first = tree.plug_hidraw(3, "hidraw1", usb_ids::bridge);
    held.insert(first);
    plug_bridge(4, "hidraw2");
    BridgeServer server(options(), say);
    run(server, 1s);
    EXPECT_TRUE(said("bridge-pty: " + first + " is in use by another program"));
    EXPECT_TRUE(said("bridge-pty: bridge " + tree.root() + "/dev/hidraw2"));
    EXPECT_EQ(server.serving(), tree.root() + "/dev/hidraw2");
}

// A node named is served only when sysfs shows a bridge behind it.
TEST_F(RealBridge, RefusesANamedNodeThatIsNotABridges)
{
    std::string key = tree.plug_hidraw(3, "hidraw1", {0x1050, 0x0407});
    std::string plain = tree.root() + "/plain-file";
    std::ofstream(plain) << "not a node\n";
    struct Case {
        std::string node, said;
    } cases[] = {
        {key, key + " is the hidraw node of another device (1050:0407), not a bridge (04b4:5502): not served"},
        {plain, plain + " is not a hidraw node: name a bridge's /dev/hidrawN, or auto"},
    };
    for (const Case& c : cases) {
        auto o = options();
        o.node = c.node;
        try {
            BridgeServer server(o, say);
            run(server, 5ms);
            ADD_FAILURE() << c.node << " served on " << server.serving();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.said);
        }
    }
    EXPECT_TRUE(hidraws.nodes.empty());  // nothing was opened
    // Refused before a COM port is told: nobody is sent to a pty that never serves.
    EXPECT_EQ(lines, std::vector<std::string>{});
}

// A blank board first met without access is tried again at every scan, and
// gets the firmware once access comes; the refusal is told once.
TEST_F(RealBridge, DownloadsIntoABlankBoardOnceAccessComes)
{
    std::string node = tree.plug_usb_device(2, usb_ids::blank_board, 5);
    auto o = options();
    o.download = true;
    refuse_usbfs = true;
    BridgeServer server(o, say);
    run(server, 1s);
    EXPECT_TRUE(blank->log.empty());
    refuse_usbfs = false;
    run(server, 300ms);
    EXPECT_TRUE(said("bridge-pty: firmware downloaded into the blank board at " + node));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("no permission") != std::string::npos; }),
              1);
}

}  // namespace
