// The HID report client against a fake bridge on the emulated USB host: the
// feature report requests as they go on the bus, OUT reports of at most 62
// bytes held back by a NAKing endpoint, and IN reports taken by their count.
#include "sim/hid/bridge_hid_client.h"
#include "sim/line/run_events.h"
#include "sim/usb/device_port.h"
#include "sim/usb/usb_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

namespace sim::hid {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Answers every transaction as the bridge would, without a processor.
class FakeBridge : public usb::DevicePort {
public:
    void set_listener(Listener*) override {}
    bool connected() const override { return true; }
    void bus_reset(bool) override {}
    void start_of_frame(std::uint16_t) override {}
    void resume_signal() override {}

    usb::Handshake setup(std::uint8_t, const usb::SetupPacket& packet) override
    {
        last_setup = packet.bytes();
        // A new SETUP starts a new transfer, so the bytes and the flag of the previous one must
        // not carry over.
        control_out.clear();
        ep0_in_sent = false;
        return usb::Handshake::ack;
    }
    usb::Handshake in(std::uint8_t, std::uint8_t endpoint, std::uint8_t* data, std::size_t& length,
                      bool& toggle) override
    {
        if (endpoint == 0) {   // data stage of GET_REPORT, else a status stage
            length = 0;
            // Bit 7 of the request type marks an IN request. Its first IN gets the feature report;
            // any other IN gets an empty packet.
            if ((last_setup[0] & 0x80) && !ep0_in_sent) {
                length = feature.size();
                std::copy(feature.begin(), feature.end(), data);
                ep0_in_sent = true;
            }
            // Right for both cases: a data stage begins with DATA1 and a status stage is DATA1.
            toggle = true;
            return usb::Handshake::ack;
        }
        if (in_packets.empty()) return usb::Handshake::nak;
        length = in_packets.front().size();
        std::copy(in_packets.front().begin(), in_packets.front().end(), data);
        in_packets.pop_front();
        // Flips only when a packet is sent, not on NAK, so the host sees DATA0, DATA1 and so on
        // without a gap.
        toggle = in_toggle;
        in_toggle = !in_toggle;
        return usb::Handshake::ack;
    }
    usb::Handshake out(std::uint8_t, std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                       bool) override
    {
        if (endpoint == 0) {
            // The status stage of GET_REPORT also lands here, but it is empty and adds nothing.
            control_out.insert(control_out.end(), data, data + length);
            return usb::Handshake::ack;
        }
        if (nak_out) return usb::Handshake::nak;
        out_packets.emplace_back(data, data + length);
        return usb::Handshake::ack;
    }

    std::array<std::uint8_t, 8> last_setup{};
    Bytes control_out;
    // 9600 bits per second (0x2580, low byte first) and 8N1, the same bytes set_speed(9600) sends.
    Bytes feature = {0x80, 0x25, 0x00, 0x00, 0x03};
    bool ep0_in_sent = false;
    std::deque<Bytes> in_packets;
    bool in_toggle = false;
    std::vector<Bytes> out_packets;
    bool nak_out = false;
};

struct HidClient : testing::Test {
    // Destruction runs in reverse order: the client goes before the host it refers to, and the
    // host before the bridge and the scheduler.
    Scheduler scheduler;
    FakeBridge bridge;
    usb::UsbHost host{scheduler};
    BridgeHidClient client{host};

    HidClient()
    {
        host.set_auto_enumerate(false);
        // Lets synchronous transfers advance emulated time. Each step goes to the next event but
        // not past the timeout, and the result says whether the transfer finished.
        host.set_runner([this](const std::function<bool()>& done, Ticks timeout) {
            Ticks end = scheduler.now() + timeout;
            while (!done() && scheduler.now() < end)
                run_events_until(scheduler, std::min(scheduler.next_event_time(), end));
            return done();
        });
        host.attach(bridge);
        host.reset_bus();
        // Gives the bus reset time to finish before a test sends anything.
        run_ms(200);
    }
    void run_ms(Ticks ms) { run_events_until(scheduler, scheduler.now() + ms * ticks_per_ms); }
};

TEST_F(HidClient, FeatureReportGoesAsSetReportAndComesBackWithGetReport)
{
    ASSERT_EQ(client.set_speed(9600), usb::Result::ok);
    EXPECT_EQ(bridge.last_setup, (std::array<std::uint8_t, 8>{0x21, 0x09, 0x00, 0x03, 0x00, 0x00, 0x05, 0x00}));
    EXPECT_EQ(bridge.control_out, Bytes({0x80, 0x25, 0x00, 0x00, 0x03}));   // bits 8-15 in byte 1
    // 57600 is 0xE100, so its low byte is 0 and byte 1 holds 0xE1.
    EXPECT_EQ(BridgeHidClient::feature_report_for(57600), Bytes({0x00, 0xE1, 0x00, 0x00, 0x03}));
    auto reply = client.get_feature_report();
    ASSERT_EQ(reply.result, usb::Result::ok);
    EXPECT_EQ(bridge.last_setup, (std::array<std::uint8_t, 8>{0xA1, 0x01, 0x00, 0x03, 0x00, 0x00, 0x05, 0x00}));
    EXPECT_EQ(reply.data, bridge.feature);
}

TEST_F(HidClient, WritesGoOutInFullPacketsOfAtMostSixtyTwoBytes)
{
    // 130 bytes need two full reports and a rest: 62 + 62 + 6. Counting values show any loss or
    // change of order.
    Bytes data(130);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    client.set_out_flags(0x10);
    client.write(data);
    run_ms(10);
    ASSERT_EQ(bridge.out_packets.size(), 3u);
    Bytes carried;
    std::vector<int> counts;
    for (const Bytes& p : bridge.out_packets) {
        // Even the last report, with only 6 data bytes, goes out at full length.
        EXPECT_EQ(p.size(), 64u);
        EXPECT_EQ(p[0], 0x10);
        counts.push_back(p[1]);
        carried.insert(carried.end(), p.begin() + 2, p.begin() + 2 + p[1]);
    }
    EXPECT_EQ(counts, std::vector<int>({62, 62, 6}));
    EXPECT_EQ(carried, data);
    EXPECT_EQ(client.unsent(), 0u);
    EXPECT_EQ(client.out_reports(), 3u);
}

TEST_F(HidClient, NakedOutReportsHoldTheQueueBack)
{
    bridge.nak_out = true;
    // 70 bytes make two reports of 62 and 8. The first stays in flight under NAK, and unsent()
    // must count it along with the 8 still queued.
    client.write(Bytes(70, 0x55));
    run_ms(20);
    EXPECT_TRUE(bridge.out_packets.empty());
    EXPECT_EQ(client.unsent(), 70u);
    bridge.nak_out = false;
    // No new write is needed: the retried report gets through, and its completion sends the
    // second.
    run_ms(5);
    ASSERT_EQ(bridge.out_packets.size(), 2u);
    EXPECT_EQ(client.unsent(), 0u);
}

TEST_F(HidClient, InReportsGiveAsManyBytesAsTheirCountSays)
{
    auto report = [](std::uint8_t status, std::uint8_t count, std::uint8_t fill) {
        // If the client took more bytes than the count says, 0xEE would show up in read().
        Bytes r(64, 0xEE);   // the buffer's stale bytes behind the data
        r[0] = status;
        r[1] = count;
        // The fill stops at 62 bytes, since a count of 200 would run past the 64-byte report.
        std::fill(r.begin() + 2, r.begin() + 2 + std::min<int>(count, 62), fill);
        return r;
    };
    // An ordinary report, one that carries only a status, and one whose count is larger than a
    // report can hold.
    bridge.in_packets = {report(0x80, 3, 'a'), report(0x20, 0, 0), report(0x10, 200, 'z')};
    client.start_receiving();
    run_ms(10);
    EXPECT_EQ(client.in_reports(), 3u);
    // The status comes from the last report; the empty one before it also counted as a report but
    // added no data.
    EXPECT_EQ(client.line_status(), 0x10);
    Bytes expected = {'a', 'a', 'a'};
    expected.insert(expected.end(), 62, 'z');   // a count above 62 is cut to the report
    EXPECT_EQ(client.read(), expected);
    // Once the three reports are gone the endpoint answers NAK, which must not end the polling.
    EXPECT_TRUE(client.receiving());
}

} // namespace
} // namespace sim::hid
