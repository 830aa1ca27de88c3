// The board port behind a session, on emulated time: USB/IP commands in,
// the emulated board's answers out, as a client of the server sees them.
#include "board_port.h"
#include "firmware_image.h"
#include "usbip_session.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace usbip_board {
namespace {

using usbip::direction_in;
using usbip::direction_out;

struct Reply {
    std::uint32_t command = 0, seqnum = 0;
    std::int32_t status = 0, actual_length = 0;
    std::vector<std::uint8_t> data;
};

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class Client {
public:
    explicit Client(BoardPort::Firmware firmware) : port(firmware, {}), session(port)
    {
        run_until([&] { return port.present(); }, 5000);
        EXPECT_TRUE(port.present());
        port.new_client();
    }

    void submit(std::uint32_t seqnum, bool in, std::uint32_t endpoint, std::int32_t length,
                std::array<std::uint8_t, 8> setup = {}, std::vector<std::uint8_t> data = {})
    {
        usbip::Submit s;
        s.seqnum = seqnum;
        s.direction = in ? direction_in : direction_out;
        s.endpoint = endpoint;
        s.transfer_length = length;
        s.setup = setup;
        s.out_data = std::move(data);
        if (in)
            ins.insert(seqnum);
        send(usbip::encode(s));
    }
    void unlink(std::uint32_t seqnum, std::uint32_t victim)
    {
        send(usbip::encode(usbip::Unlink{seqnum, 0, direction_out, 0, victim}));
    }
    // Run the board in 1 ms slices until `done` or `ms` pass.
    template <typename F>
    void run_until(F done, int ms)
    {
        for (int i = 0; i < ms && !done(); i++) {
            port.run_for(sim::ticks_per_ms);
            take();
        }
    }
    // The reply to `seqnum`, waiting up to `ms`.
    std::optional<Reply> reply(std::uint32_t seqnum, int ms = 2000)
    {
        std::optional<Reply> found;
        run_until([&] {
            for (const Reply& r : replies)
                if (r.seqnum == seqnum)
                    found = r;
            return found.has_value();
        }, ms);
        return found;
    }

    BoardPort port;
    usbip::Session session;
    std::vector<Reply> replies;

private:
    void send(const std::vector<std::uint8_t>& bytes) { session.feed(bytes.data(), bytes.size()); }
    void take()
    {
        std::vector<std::uint8_t> out = session.take_output();
        std::size_t at = 0;
        while (at + usbip::header_size <= out.size()) {
            Reply r{get32(out, at), get32(out, at + 4), std::int32_t(get32(out, at + 20)),
                    std::int32_t(get32(out, at + 24)), {}};
            at += usbip::header_size;
            if (r.command == usbip::ret_submit && ins.count(r.seqnum)) {
                r.data.assign(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + r.actual_length));
                at += std::size_t(r.actual_length);
            }
            replies.push_back(r);
        }
    }
    std::set<std::uint32_t> ins;
};

const std::array<std::uint8_t, 8> get_device_18{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 18, 0};
const std::array<std::uint8_t, 8> get_device_64{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 64, 0};
const std::array<std::uint8_t, 8> set_configuration_1{0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0, 0};
const std::array<std::uint8_t, 8> set_feature_report{0x21, 0x09, 0x00, 0x03, 0x00, 0x00, 5, 0};

TEST(BoardPort, TheBlankBoardAnswersWithTheChipsIdentity)
{
    Client c(BoardPort::Firmware::blank);
    c.submit(1, true, 0, 18, get_device_18);
    std::optional<Reply> r = c.reply(1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0);
    ASSERT_EQ(r->data.size(), 18u);
    EXPECT_EQ(r->data[8] | r->data[9] << 8, 0x0547);
    EXPECT_EQ(r->data[10] | r->data[11] << 8, 0x2131);
}

TEST(BoardPort, BytesGoOutInAnOutReportAndComeBackThroughTheLoopback)
{
    Client c(BoardPort::Firmware::bridge);
    c.submit(1, false, 0, 0, set_configuration_1);
    c.submit(2, false, 0, 5, set_feature_report, {0, 0xE1, 0, 0, 0});
    ASSERT_TRUE(c.reply(2));
    std::vector<std::uint8_t> report(64, 0);
    report[1] = 3;
    report[2] = 'a', report[3] = 'b', report[4] = 'c';
    c.submit(3, false, 2, 64, {}, report);
    std::optional<Reply> sent = c.reply(3);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 0);
    EXPECT_EQ(sent->actual_length, 64);
    std::string back;
    for (std::uint32_t seqnum = 10; back.size() < 3 && seqnum < 20; seqnum++) {
        c.submit(seqnum, true, 1, 64);
        std::optional<Reply> in = c.reply(seqnum);
        ASSERT_TRUE(in);
        ASSERT_EQ(in->status, 0);
        ASSERT_EQ(in->data.size(), 64u);
        back.append(in->data.begin() + 2, in->data.begin() + 2 + in->data[1]);
    }
    EXPECT_EQ(back, "abc");
}

TEST(BoardPort, AnUnlinkedInterruptInIsWithdrawnAndNeverAnswered)
{
    Client c(BoardPort::Firmware::bridge);
    c.submit(1, false, 0, 0, set_configuration_1);
    ASSERT_TRUE(c.reply(1));
    c.submit(2, true, 1, 64);  // nothing received: the board NAKs
    EXPECT_FALSE(c.reply(2, 50));
    c.unlink(3, 2);
    std::optional<Reply> u = c.reply(3, 10);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->command, usbip::ret_unlink);
    EXPECT_EQ(u->status, -ECONNRESET);
    // The next IN on the endpoint is served, the withdrawn one never.
    c.submit(4, false, 0, 5, set_feature_report, {0, 0x25, 0, 0, 0});
    std::vector<std::uint8_t> report(64, 0);
    report[1] = 1, report[2] = 'x';
    c.submit(5, false, 2, 64, {}, report);
    c.submit(6, true, 1, 64);
    std::optional<Reply> in = c.reply(6, 100);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->data[2], 'x');
    for (const Reply& r : c.replies)
        EXPECT_NE(r.seqnum, 2u);
}

TEST(BoardPort, TheClientsReenumerationOfAConfiguredDeviceResetsTheBoardsBus)
{
    Client c(BoardPort::Firmware::bridge);
    c.submit(1, true, 0, 64, get_device_64);  // the first enumeration: no reset
    ASSERT_TRUE(c.reply(1));
    EXPECT_EQ(c.port.bus_resets(), 0u);
    c.submit(2, false, 0, 0, set_configuration_1);
    ASSERT_TRUE(c.reply(2));
    c.submit(3, true, 0, 64, get_device_64);
    std::optional<Reply> r = c.reply(3);
    ASSERT_TRUE(r);
    EXPECT_EQ(c.port.bus_resets(), 1u);
    EXPECT_EQ(r->status, 0);
    ASSERT_EQ(r->data.size(), 18u);
    EXPECT_EQ(r->data[10] | r->data[11] << 8, 0x5502);
}

TEST(BoardPort, TheReleaseIsAnsweredBeforeTheBoardLeavesTheBus)
{
    Client c(BoardPort::Firmware::blank);
    const std::array<std::uint8_t, 8> cpucs{0x40, 0xA0, 0x92, 0x7F, 0x00, 0x00, 1, 0};
    std::vector<std::uint8_t> block(firmware_image, firmware_image + firmware_image_length);
    block.resize(4096);
    c.submit(1, false, 0, 1, cpucs, {1});
    c.submit(2, false, 0, 4096, {0x40, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}, block);
    c.submit(3, false, 0, 1, cpucs, {0});
    c.run_until([&] { return !c.port.connected(); }, 2000);
    EXPECT_FALSE(c.port.connected());
    // Every reply is out by the end of the slice the board leaves in.
    ASSERT_EQ(c.replies.size(), 3u);
    for (const Reply& r : c.replies)
        EXPECT_EQ(r.status, 0) << r.seqnum;
    EXPECT_EQ(c.replies[1].actual_length, 4096);
    c.run_until([&] { return c.port.present(); }, 5000);
    EXPECT_TRUE(c.port.present());
    EXPECT_EQ(c.port.product_id(), 0x5502);
}

}  // namespace
}  // namespace usbip_board
