// Faults while data flows through the bridge and a loopback plug at 57600
// bps: the cable pulled and put back, a bus reset, a suspend and resume; and
// a far end at the wrong speed. The bridge must come back with its stream in
// order (bytes may be lost only where the fault cut them off: the OUT report
// in flight on the host, a byte on the line while the board was suspended)
// and nothing may hang.
#include "reliability_world.h"
#include "stream_check.h"
#include "usb_cable.h"

#include "sim/line/scripted_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace reliability {
namespace {

constexpr std::size_t stream_bytes = 12000;
// One OUT report lost on the host, and a few bytes on the line.
constexpr std::size_t fault_loss_bound = 62 + 8;

class BusFault : public testing::Test {
protected:
    void SetUp() override
    {
        cable_in = std::make_unique<UsbCable>(world.board.usb());
        world.host.attach(cable()); // the cable between the host and the board from the start
        ASSERT_TRUE(world.start_guarded()) << world.host.log();
        world.plug_loopback();
        ASSERT_EQ(world.client.set_speed(57600), sim::usb::Result::ok);
        world.run_ms(6);
        world.client.start_receiving();
    }
    void TearDown() override { EXPECT_EQ(world.guard->violations(), 0u) << world.guard_report(); }

    // Stream `stream_bytes`; `fault` strikes after `after_ms`; `recover` then
    // brings the host back. Returns the match of what came back.
    StreamMatch stream_through(sim::Ticks after_ms, const std::function<void()>& fault,
                               const std::function<bool()>& recover)
    {
        sent = random_bytes(stream_bytes, 21);
        world.client.write(sent);
        collect_for(after_ms);
        fault();
        EXPECT_TRUE(recover()) << world.host.log().substr(world.host.log().size() - 1500);
        if (!world.client.receiving()) world.client.start_receiving();
        world.client.write(nullptr, 0); // the writer goes on after a failed report
        world.run_until([&] {
            collect();
            return world.client.unsent() == 0 && world.ring_count("tx") == 0 && world.ring_count("rx") == 0;
        }, 10 * sim::ticks_per_second);
        collect_for(20);
        StreamMatch m = match_in_order(sent, back);
        std::printf("%zu sent, %zu back in order, %zu lost (up to the last byte back)\n", sent.size(), m.matched,
                    m.skipped + (sent.size() - std::min(sent.size(), m.matched + m.skipped)));
        return m;
    }
    UsbCable& cable() { return *cable_in; }
    void collect()
    {
        auto got = world.client.read();
        back.insert(back.end(), got.begin(), got.end());
    }
    void collect_for(sim::Ticks ms)
    {
        world.run_until([&] { collect(); return false; }, ms * sim::ticks_per_ms);
    }
    bool reenumerated()
    {
        return world.run_until([&] { return world.host.enumerated(); }, 3 * sim::ticks_per_second);
    }
    // What came through the fault is in order with no more lost than the
    // bound, and afterwards a clean stream comes back whole.
    void expect_recovered(const StreamMatch& m)
    {
        EXPECT_TRUE(m.in_order) << m.problem;
        EXPECT_LE(sent.size() - m.matched, fault_loss_bound);
        auto more = random_bytes(3000, 22);
        EXPECT_EQ(loop_through(world, more, 3 * sim::ticks_per_second), more);
    }

    std::unique_ptr<UsbCable> cable_in; // outlives the world, whose host and board point at it
    ReliabilityWorld world;
    std::vector<std::uint8_t> sent, back;
};

TEST_F(BusFault, CablePulledMidTransferAndPutBack)
{
    StreamMatch m = stream_through(300, [&] {
        cable().pull();
        world.run_ms(400);
        EXPECT_FALSE(world.host.device_connected());
        cable().put_back();
    }, [&] { return reenumerated(); });
    expect_recovered(m);
}

TEST_F(BusFault, BusResetDuringData)
{
    StreamMatch m = stream_through(300, [&] {
        world.host.reset_bus();
        world.run_ms(25);
    }, [&] { return world.host.enumerate_sync(); });
    expect_recovered(m);
}

TEST_F(BusFault, SuspendAndResumeDuringData)
{
    StreamMatch m = stream_through(300, [&] {
        world.host.suspend();
        world.run_ms(50);
        EXPECT_TRUE(world.board.controller().suspended());
        world.host.resume();
    }, [&] { return world.run_until([&] { return world.host.port_enabled(); }, sim::ticks_per_second); });
    expect_recovered(m);
}

// A far end at another speed than the board's: what arrives is garbage, but
// the bridge keeps serving the host; set to the same speed, the line works
// both ways again.
struct SpeedPair { std::uint32_t board, far_end; };
class WrongSpeed : public testing::TestWithParam<SpeedPair> {};

TEST_P(WrongSpeed, GarbageArrivesNothingHangs)
{
    ReliabilityWorld world;
    ASSERT_TRUE(world.start_guarded());
    sim::ScriptedDevice device(world.scheduler, world.board.serial().txd(), world.board.serial().rxd(),
                               GetParam().far_end);
    ASSERT_EQ(world.client.set_speed(GetParam().board), sim::usb::Result::ok);
    world.run_ms(6);
    world.client.start_receiving();
    device.send(random_bytes(1500, 31));
    world.client.write(random_bytes(1500, 32));
    ASSERT_TRUE(world.run_until([&] {
        return device.pending() == 0 && world.client.unsent() == 0 && world.ring_count("tx") == 0;
    }, 10 * sim::ticks_per_second));
    world.run_ms(300);
    auto garbage = world.client.read();
    std::printf("%u bps board, %u bps far end: %zu bytes of garbage in, %zu out\n", GetParam().board,
                GetParam().far_end, garbage.size(), device.received().size());
    auto status = world.host.control_sync({0x80, 0x00, 0, 0, 2});
    EXPECT_EQ(status.result, sim::usb::Result::ok);

    // The same speed on both ends: clean both ways.
    ASSERT_EQ(world.client.set_speed(GetParam().far_end), sim::usb::Result::ok);
    world.run_ms(50);
    world.client.read();
    std::size_t device_had = device.received().size();
    auto down = random_bytes(400, 33), up = random_bytes(400, 34);
    device.send(up);
    world.client.write(down);
    std::vector<std::uint8_t> back;
    world.run_until([&] {
        auto got = world.client.read();
        back.insert(back.end(), got.begin(), got.end());
        return back.size() >= up.size() && device.received().size() >= device_had + down.size();
    }, 5 * sim::ticks_per_second);
    EXPECT_EQ(back, up);
    auto received = device.received_bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(received.begin() + static_cast<std::ptrdiff_t>(device_had), received.end()), down);
    EXPECT_EQ(world.guard->violations(), 0u) << world.guard_report();
}

INSTANTIATE_TEST_SUITE_P(Speeds, WrongSpeed, testing::Values(SpeedPair{57600, 9600}, SpeedPair{9600, 57600}, SpeedPair{19200, 28800}),
                         [](const auto& info) {
                             return std::to_string(info.param.board) + "_" + std::to_string(info.param.far_end);
                         });

} // namespace
} // namespace reliability
