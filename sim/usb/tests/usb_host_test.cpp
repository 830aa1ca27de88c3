// The emulated host against a scripted device: what it sends on the bus, in
// which order and at which emulated time, and how it reports each outcome.
#include "sim/usb/usb_host.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

namespace sim::usb {
namespace {

// A device whose endpoint 0 answers from a table of replies keyed by the
// SETUP packet's request and value, and whose EP1 IN hands out queued packets.
struct ScriptedDevice : DevicePort {
    void set_listener(Listener* l) override { listener = l; }
    bool connected() const override { return is_connected; }
    void bus_reset(bool active) override { if (active) { resets.push_back(scheduler->now()); address = 0; } }
    void start_of_frame(std::uint16_t) override { sofs.push_back(scheduler->now()); }
    void resume_signal() override { resumes.push_back(scheduler->now()); }

    Handshake setup(std::uint8_t a, const SetupPacket& p) override
    {
        if (!answering || a != address) return Handshake::none;
        setups.push_back(p);
        current = p;
        sent = 0;
        ep0_toggle = false;
        auto it = replies.find({p.request, p.value});
        stalled = it == replies.end() && p.request != 0x05 && p.request != 0x09 && p.request != 0x0B;
        reply = it == replies.end() ? std::vector<std::uint8_t>{} : it->second;
        if (cut_to_wlength && reply.size() > p.length) reply.resize(p.length);
        return Handshake::ack;
    }
    Handshake in(std::uint8_t a, std::uint8_t ep, std::uint8_t* data, std::size_t& length, bool& toggle) override
    {
        if (!answering || a != address) return Handshake::none;
        in_tokens.push_back({scheduler->now(), ep});
        if (ep == 1) {
            if (ep1.empty()) return Handshake::nak;
            length = ep1.front().size();
            std::copy(ep1.front().begin(), ep1.front().end(), data);
            ep1.pop_front();
            toggle = ep1_toggle;
            ep1_toggle = !ep1_toggle;
            return Handshake::ack;
        }
        if (stalled) return Handshake::stall;
        if (hold) return Handshake::nak;
        if (current.device_to_host()) {
            length = std::min<std::size_t>(64, reply.size() - sent);
            std::copy(reply.begin() + long(sent), reply.begin() + long(sent + length), data);
            sent += length;
            toggle = ep0_toggle = !ep0_toggle;
            return Handshake::ack;
        }
        length = 0;
        if (current.request == 0x05) address = std::uint8_t(current.value);
        return Handshake::ack;
    }
    Handshake out(std::uint8_t a, std::uint8_t ep, const std::uint8_t* data, std::size_t length, bool) override
    {
        if (!answering || a != address) return Handshake::none;
        if (ep != 0) return Handshake::ack;
        if (hold) return Handshake::nak;
        received.insert(received.end(), data, data + length);
        return stalled ? Handshake::stall : Handshake::ack;
    }
    void attach(bool on)
    {
        is_connected = on;
        listener->on_connection_change(on);
    }

    Scheduler* scheduler = nullptr;
    Listener* listener = nullptr;
    bool is_connected = false, answering = true, hold = false, stalled = false, cut_to_wlength = true;
    std::uint8_t address = 0;
    std::map<std::pair<std::uint8_t, std::uint16_t>, std::vector<std::uint8_t>> replies;
    std::vector<SetupPacket> setups;
    SetupPacket current;
    std::vector<std::uint8_t> reply, received;
    std::size_t sent = 0;
    bool ep0_toggle = false, ep1_toggle = false;
    std::deque<std::vector<std::uint8_t>> ep1;
    std::vector<Ticks> sofs, resets, resumes;
    std::vector<std::pair<Ticks, std::uint8_t>> in_tokens;
};

const std::vector<std::uint8_t> hid_config = {
    0x09, 0x02, 0x22, 0x00, 0x01, 0x03, 0x00, 0x80, 0x32,  // configuration value 3
    0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00,  // HID interface 0
    0x09, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x10, 0x00,  // report descriptor of 16 bytes
    0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x04};             // EP1 IN, every 4 frames

struct Host : ::testing::Test {
    Host()
    {
        device.scheduler = &scheduler;
        device.replies[{0x06, 0x0100}] = {0x12, 0x01, 0x10, 0x01, 0, 0, 0, 0x40, 0xB4, 0x04, 0x02, 0x55,
                                          0x01, 0x00, 0x01, 0x00, 0x00, 0x01};
        device.replies[{0x06, 0x0200}] = hid_config;
        device.replies[{0x06, 0x0300}] = {0x04, 0x03, 0x09, 0x04};
        device.replies[{0x06, 0x0301}] = {0x06, 0x03, 'H', 0, 'i', 0};
        device.replies[{0x06, 0x2200}] = std::vector<std::uint8_t>(16, 0xAB);
        device.replies[{0x00, 0x0000}] = {0x00, 0x00};
        host.set_runner([this](const std::function<bool()>& done, Ticks timeout) {
            Ticks end = scheduler.now() + timeout;
            while (!done() && scheduler.now() < end) {
                scheduler.advance_to(std::min(scheduler.next_event_time(), end));
                scheduler.run_due();
            }
            return done();
        });
        host.attach(device);
    }
    void run_for(Ticks t) { host.run_until([] { return false; }, t); }
    void enumerate()
    {
        device.attach(true);
        ASSERT_TRUE(host.run_until([&] { return host.enumerated(); }, ticks_per_second));
    }

    Scheduler scheduler;
    ScriptedDevice device;
    UsbHost host{scheduler};
};

TEST_F(Host, EnumeratesInTheOrderOfWindows)
{
    std::vector<DeviceInfo> seen;
    host.on_attach([&](const DeviceInfo& d) { seen.push_back(d); });
    enumerate();
    const SetupPacket expected[] = {
        {0x80, 0x06, 0x0100, 0, 64},     {0x00, 0x05, 0x0001, 0, 0},      {0x80, 0x06, 0x0100, 0, 18},
        {0x80, 0x06, 0x0200, 0, 9},      {0x80, 0x06, 0x0200, 0, 0xFF},   {0x80, 0x06, 0x0200, 0, 0x22},
        {0x80, 0x06, 0x0300, 0, 255},    {0x80, 0x06, 0x0301, 0x0409, 255}, {0x00, 0x09, 0x0003, 0, 0},
        {0x21, 0x0A, 0x0000, 0, 0},      {0x81, 0x06, 0x2200, 0, 16 + 0x40}};
    ASSERT_EQ(device.setups.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(device.setups[i].bytes(), expected[i].bytes()) << "request " << i;
    ASSERT_EQ(device.resets.size(), 1u);
    EXPECT_EQ(device.resets[0], UsbHost::attach_debounce);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].vendor_id, 0x04B4);
    EXPECT_EQ(seen[0].product_id, 0x5502);
    EXPECT_EQ(seen[0].strings.at(1), "Hi");
    EXPECT_EQ(seen[0].report_descriptor.size(), 16u);
    EXPECT_EQ(seen[0].set_idle_result, Result::stall);
    EXPECT_NE(host.log().find("control 81 06 00 22 00 00 50 00 -> ok, 16 bytes: AB AB"), std::string::npos);
}

TEST_F(Host, EnumeratesInTheOrderOfLinux)
{
    host.set_enumeration_order(EnumerationOrder::linux);
    device.replies.erase({0x06, 0x0301});     // a string that fails: tried three times, then skipped
    enumerate();
    const SetupPacket expected[] = {
        {0x80, 0x06, 0x0100, 0, 64},     {0x00, 0x05, 0x0001, 0, 0},      {0x80, 0x06, 0x0100, 0, 18},
        {0x80, 0x06, 0x0200, 0, 9},      {0x80, 0x06, 0x0200, 0, 0x22},   {0x80, 0x06, 0x0300, 0, 255},
        {0x80, 0x06, 0x0301, 0x0409, 255}, {0x80, 0x06, 0x0301, 0x0409, 255}, {0x80, 0x06, 0x0301, 0x0409, 255},
        {0x00, 0x09, 0x0003, 0, 0},      {0x21, 0x0A, 0x0000, 0, 0},      {0x81, 0x06, 0x2200, 0, 16}};
    ASSERT_EQ(device.setups.size(), std::size(expected)) << host.log();
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(device.setups[i].bytes(), expected[i].bytes()) << "request " << i;
    ASSERT_EQ(device.resets.size(), 2u); // the second between the first descriptor read and SET_ADDRESS
    EXPECT_EQ(host.device().report_descriptor.size(), 16u);
}

// More than wLength in a data stage, or a packet longer than the endpoint
// allows, fails the transfer as a real host stack does.
TEST_F(Host, DataBeyondWhatWasAskedIsAnOverflow)
{
    enumerate();
    struct Reply { std::vector<std::uint8_t> bytes; std::uint16_t w_length; Result expected; };
    const Reply replies[] = {
        {std::vector<std::uint8_t>(5, 1), 5, Result::ok},
        {std::vector<std::uint8_t>(5, 1), 2, Result::overflow},
        {std::vector<std::uint8_t>(2, 1), 1, Result::overflow},
        {std::vector<std::uint8_t>(70, 1), 66, Result::overflow},
        {std::vector<std::uint8_t>(70, 1), 64, Result::ok},     // the host stops at wLength
        {std::vector<std::uint8_t>(70, 1), 255, Result::ok},
    };
    device.cut_to_wlength = false;
    for (const Reply& r : replies) {
        device.replies[{0x01, 0x0300}] = r.bytes;
        auto reply = host.control_sync({0xA1, 0x01, 0x0300, 0, r.w_length});
        EXPECT_EQ(reply.result, r.expected) << r.bytes.size() << " against " << r.w_length;
    }
    EXPECT_NE(host.log().find("overflow"), std::string::npos);
}

TEST_F(Host, SetConfigurationAndSetInterfaceStartTheEndpointsAtData0)
{
    enumerate();
    for (const SetupPacket& again : {SetupPacket{0x00, 0x09, 3, 0, 0}, SetupPacket{0x01, 0x0B, 0, 0, 0}}) {
        // Packets until both sides stand at DATA1, so that a kept toggle shows.
        do {
            device.ep1.push_back({1});
            ASSERT_EQ(host.interrupt_in_sync(1, 10 * ticks_per_ms).result, Result::ok);
        } while (!device.ep1_toggle);
        ASSERT_EQ(host.control_sync(again).result, Result::ok);
        device.ep1_toggle = false;            // the device is back at DATA0 too
        device.ep1.push_back({2});
        auto reply = host.interrupt_in_sync(1, 10 * ticks_per_ms);
        EXPECT_EQ(reply.result, Result::ok) << int(again.request);
        EXPECT_EQ(reply.data, std::vector<std::uint8_t>{2}) << int(again.request);
    }
}

TEST_F(Host, ControlTransferOutcomes)
{
    enumerate();
    // NAKed until the device changes a register: tried again at once.
    device.hold = true;
    bool done = false;
    Result result = Result::cancelled;
    host.control({0x80, 0x06, 0x0301, 0x0409, 255}, {}, [&](Result r, const std::vector<std::uint8_t>&) {
        result = r;
        done = true;
    });
    run_for(10 * ticks_per_ms);
    EXPECT_FALSE(done);
    device.hold = false;
    device.listener->on_endpoint_ready();
    run_for(ticks_per_ms / 2);
    EXPECT_TRUE(done);
    EXPECT_EQ(result, Result::ok);

    // Never released: a time-out 5 s after the transfer began.
    device.hold = true;
    Ticks start = scheduler.now();
    auto reply = host.control_sync({0x00, 0x09, 1, 0, 0});
    EXPECT_EQ(reply.result, Result::timeout);
    EXPECT_EQ(scheduler.now() - start, 5 * ticks_per_second);
    device.hold = false;

    EXPECT_EQ(host.control_sync({0x80, 0x06, 0x0302, 0x0409, 255}).result, Result::stall);
    auto out = host.control_sync({0x00, 0x07, 0x0100, 0, 70}, std::vector<std::uint8_t>(70, 7));
    EXPECT_EQ(out.result, Result::stall);
    EXPECT_EQ(device.received.size(), 64u) << "stalled at the first packet of the data stage";

    std::size_t setups = device.setups.size();
    device.replies[{0x09, 0x0300}] = {};
    EXPECT_EQ(host.control_sync({0x21, 0x09, 0x0300, 0, 5}, std::vector<std::uint8_t>(5, 1), {5 * ticks_per_second, true}).result,
              Result::abandoned);
    EXPECT_EQ(device.setups.size(), setups + 1);

    device.answering = false;
    EXPECT_EQ(host.control_sync({0x80, 0x00, 0, 0, 2}).result, Result::no_response);
}

TEST_F(Host, InterruptEndpointsArePolledAtTheirInterval)
{
    enumerate();
    std::vector<Ticks> packets;
    host.start_polling(1, [&](Result r, const std::uint8_t*, std::size_t length) {
        ASSERT_EQ(r, Result::ok);
        EXPECT_EQ(length, 3u);
        packets.push_back(scheduler.now());
    });
    run_for(20 * ticks_per_ms);
    device.in_tokens.clear();
    for (int i = 0; i < 3; ++i) device.ep1.push_back({1, 2, 3});
    run_for(40 * ticks_per_ms);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1] - packets[0], 4 * ticks_per_ms);
    EXPECT_EQ(packets[2] - packets[1], 4 * ticks_per_ms);
    for (std::size_t i = 1; i < device.in_tokens.size(); ++i)
        EXPECT_EQ(device.in_tokens[i].first - device.in_tokens[i - 1].first, 4 * ticks_per_ms);

    // A repeated packet (same toggle) is dropped.
    device.ep1_toggle = !device.ep1_toggle;
    device.ep1.push_back({9, 9, 9});
    device.ep1.push_back({4, 5, 6});
    run_for(20 * ticks_per_ms);
    EXPECT_EQ(packets.size(), 4u);
    EXPECT_NE(host.log().find("data toggle mismatch"), std::string::npos);
}

TEST_F(Host, SuspendResumeAndRemoteWakeup)
{
    enumerate();
    host.suspend();
    std::size_t sofs = device.sofs.size();
    run_for(50 * ticks_per_ms);
    EXPECT_EQ(device.sofs.size(), sofs);
    EXPECT_TRUE(host.suspended());

    // The device signals a remote wake-up: recorded, and the host resumes the bus.
    device.listener->on_resume_signal(scheduler.now() - 20 * ticks_per_ms, 20 * ticks_per_ms);
    ASSERT_EQ(host.remote_wakeups().size(), 1u);
    EXPECT_EQ(host.remote_wakeups()[0], 20 * ticks_per_ms);
    Ticks resumed = scheduler.now();
    run_for(30 * ticks_per_ms);
    ASSERT_FALSE(device.resumes.empty());
    EXPECT_EQ(device.resumes.front(), resumed);
    ASSERT_GT(device.sofs.size(), sofs);
    EXPECT_EQ(device.sofs[sofs], resumed + UsbHost::resume_length);
    EXPECT_TRUE(host.port_enabled());
}

TEST_F(Host, DetachEndsTransfersAndTellsTheListeners)
{
    int detached = 0;
    host.on_detach([&](const DeviceInfo&) { ++detached; });
    enumerate();
    device.hold = true;
    Result result = Result::ok;
    host.control({0x80, 0x00, 0, 0, 2}, {}, [&](Result r, const std::vector<std::uint8_t>&) { result = r; });
    // A driver that submits again whenever a transfer fails.
    int retries = 0;
    UsbHost::ControlDone retry = [&](Result r, const std::vector<std::uint8_t>&) {
        if (r != Result::ok && ++retries < 100) host.control({0x80, 0x00, 0, 0, 2}, {}, retry);
    };
    host.control({0x80, 0x00, 0, 0, 2}, {}, retry);
    run_for(ticks_per_ms);
    device.attach(false);
    EXPECT_EQ(result, Result::disconnected);
    EXPECT_EQ(retries, 1) << "the transfer submitted again waits; it is not cancelled in a loop";
    EXPECT_EQ(detached, 1);
    EXPECT_FALSE(host.enumerated());
    std::size_t sofs = device.sofs.size();
    run_for(10 * ticks_per_ms);
    EXPECT_EQ(device.sofs.size(), sofs);
}

} // namespace
} // namespace sim::usb
