// The real board's COM port over a hidraw node (socketpairs standing in for
// the node): reports as written, the flags and speeds, the receive queue's
// limit leaving reports waiting in the transport, the node read while a
// write waits, and a node held by another program.
#include "hidraw_com_port.h"
#include "sysfs_fixture.h"
#include "usb_fakes.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using linux_usb::testing::SocketHidraw;
using namespace std::chrono_literals;

struct HidrawComPort : ::testing::Test {
    void SetUp() override
    {
        port = linux_usb::make_hidraw_com_port("/dev/hidraw7", nullptr, node.opener());
        ASSERT_EQ(port->open(GENERIC_READ | GENERIC_WRITE, 0), ERROR_SUCCESS);
    }
    std::vector<uint8_t> report(uint8_t count, uint8_t first)
    {
        std::vector<uint8_t> bytes(64, 0);
        bytes[1] = count;
        for (int i = 0; i < count; i++)
            bytes[2 + i] = uint8_t(first + i);
        return bytes;
    }
    SocketHidraw node;
    std::shared_ptr<bridge_com::BridgeComPort> port;
};

TEST_F(HidrawComPort, WritesReportsOfAtMost62WithTheLineFlags)
{
    struct Case {
        DWORD function;
        uint8_t flags;
    } cases[] = {{SETDTR, 0x01}, {SETRTS, 0x03}, {CLRDTR, 0x02}, {CLRRTS, 0x00}};
    for (const Case& c : cases) {
        ASSERT_TRUE(port->escape_comm_function(c.function));
        DWORD done = 0;
        ASSERT_TRUE(port->write((const uint8_t*)"a", 1, done));
        std::vector<uint8_t> out = node.written();
        ASSERT_EQ(out.size(), 65u);
        EXPECT_EQ(out[1], c.flags) << c.function;
    }
    std::vector<uint8_t> text(150);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = uint8_t('!' + i % 90);
    DWORD done = 0;
    ASSERT_TRUE(port->write(text.data(), (DWORD)text.size(), done));
    EXPECT_EQ(done, 150u);
    std::vector<uint8_t> carried;
    for (uint8_t count : {62, 62, 26}) {
        std::vector<uint8_t> out = node.written();
        ASSERT_EQ(out.size(), 65u);
        EXPECT_EQ(out[2], count);
        carried.insert(carried.end(), out.begin() + 3, out.begin() + 3 + count);
    }
    EXPECT_EQ(carried, text);
    EXPECT_TRUE(node.written().empty());
    EXPECT_EQ(port->unsent(), 0u);  // hidraw's write ends when the board has the report
}

TEST_F(HidrawComPort, SendsEachSpeedAsTheFeatureReportAndRefusesOtherFrames)
{
    DCB dcb{};
    ASSERT_TRUE(port->get_comm_state(dcb));
    for (DWORD bps : {9600u, 57600u, 300u}) {
        dcb.BaudRate = bps;
        ASSERT_TRUE(port->set_comm_state(dcb));
        EXPECT_EQ(node.features->back(), (std::vector<uint8_t>{0, uint8_t(bps), uint8_t(bps >> 8), uint8_t(bps >> 16), 0, 3}));
    }
    dcb.StopBits = TWOSTOPBITS;
    EXPECT_FALSE(port->set_comm_state(dcb));
    EXPECT_EQ(node.features->size(), 3u);
}

TEST_F(HidrawComPort, LeavesReportsWithTheNodeWhileTheQueueIsFull)
{
    ASSERT_TRUE(port->setup_comm(128, 1024));
    for (uint8_t i = 0; i < 4; i++)
        node.send_in_report(report(62, uint8_t(i * 62)));
    DWORD errors = 0;
    COMSTAT status{};
    ASSERT_TRUE(port->clear_comm_error(errors, status));
    EXPECT_EQ(status.cbInQue, 124u);  // a third report might not fit
    uint8_t buffer[256];
    DWORD done = 0;
    ASSERT_TRUE(port->read(buffer, 100, done));
    ASSERT_TRUE(port->clear_comm_error(errors, status));
    EXPECT_EQ(status.cbInQue, 24u + 62u);  // room again: one more report, then the limit
    std::vector<uint8_t> received(buffer, buffer + done);
    while (port->clear_comm_error(errors, status) && status.cbInQue) {
        ASSERT_TRUE(port->read(buffer, sizeof buffer, done));
        received.insert(received.end(), buffer, buffer + done);
    }
    ASSERT_EQ(received.size(), 248u);
    for (size_t i = 0; i < received.size(); i++)
        ASSERT_EQ(received[i], uint8_t(i)) << i;
}

// A hidraw write blocks until the board takes the OUT report, and the
// kernel keeps only 63 IN reports meanwhile: the node is read while a write
// waits. Here the node's OUT side is full, so the write waits until the
// board reads it; the board sends 100 IN reports first and takes the OUT
// reports only once all of them have been read off the node.
TEST(HidrawNode, IsReadWhileAWriteWaitsForTheBoard)
{
    SocketHidraw node;
    int size = 4096;
    setsockopt(node.node_end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    std::vector<uint8_t> filler(65, 0xEE);
    while (::write(node.node_end, filler.data(), filler.size()) > 0) {
    }
    auto port = linux_usb::make_hidraw_com_port("/dev/hidraw7", nullptr, node.opener());
    ASSERT_EQ(port->open(GENERIC_READ | GENERIC_WRITE, 0), ERROR_SUCCESS);
    ASSERT_TRUE(port->setup_comm(100 * 62, 1024));
    bool read_while_waiting = false;
    std::thread board([&] {
        std::vector<uint8_t> in(64, 0);
        in[1] = 1;
        for (int i = 0; i < 100; i++) {
            in[2] = uint8_t(i);
            node.send_in_report(in);
        }
        for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
            int unread = -1;
            ioctl(node.board_end, SIOCOUTQ, &unread);
            if (unread == 0) {
                read_while_waiting = true;
                break;
            }
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 1);
        }
        while (!node.written().empty()) {  // the board takes the OUT side
        }
    });
    DWORD done = 0;
    EXPECT_TRUE(port->write((const uint8_t*)"x", 1, done));
    board.join();
    EXPECT_TRUE(read_while_waiting);
    uint8_t received[256];
    DWORD got = 0;
    ASSERT_TRUE(port->read(received, sizeof received, got));
    ASSERT_EQ(got, 100u);
    for (DWORD i = 0; i < got; i++)
        ASSERT_EQ(received[i], uint8_t(i));
    EXPECT_GE(linux_usb::HidrawReportTransport::most_ever_waiting(), 1u);
}

TEST(HidrawNode, IsHeldByOneOpenAtATimeAndAGoneNodeIsNotFound)
{
    linux_usb::testing::SysfsFixture tree;
    std::string node = tree.plug_hidraw(3, "hidraw1", usb_ids::bridge);
    auto first = linux_usb::make_hidraw_com_port(node, nullptr);
    auto second = linux_usb::make_hidraw_com_port(node, nullptr);
    ASSERT_EQ(first->open(GENERIC_READ | GENERIC_WRITE, 0), ERROR_SUCCESS);
    EXPECT_EQ(second->open(GENERIC_READ | GENERIC_WRITE, 0), ERROR_ACCESS_DENIED);
    first->close();
    EXPECT_EQ(second->open(GENERIC_READ | GENERIC_WRITE, 0), ERROR_SUCCESS);
    second->close();
    tree.unplug(3);
    EXPECT_EQ(first->open(GENERIC_READ | GENERIC_WRITE, 0), ERROR_FILE_NOT_FOUND);
}

}  // namespace
