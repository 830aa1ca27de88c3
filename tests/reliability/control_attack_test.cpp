// The control endpoint under attack on the real image, in a short run (the
// full count is control_attack_bench), and the write guard it relies on.
#include "control_attack.h"
#include "reliability_world.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace reliability {
namespace {

TEST(ControlAttack, EveryRequestEndsNothingIsOverwrittenAndDataStillFlows)
{
    ReliabilityWorld world;
    ASSERT_TRUE(world.start_guarded()) << world.host.log();
    ControlAttack attack(world, 20261218);
    attack.run(3000);
    const ControlAttackFigures& f = attack.figures();
    std::printf("requests %llu: completed %llu, stalled %llu, ended by the next SETUP %llu; bus resets %llu, "
                "suspends %llu; guard saw %llu writes, deepest stack 0x%02X\n",
                (unsigned long long)f.requests, (unsigned long long)f.completed, (unsigned long long)f.stalled,
                (unsigned long long)f.waited_for_next_setup, (unsigned long long)f.bus_resets,
                (unsigned long long)f.suspends, (unsigned long long)world.guard->writes_seen(),
                world.guard->deepest_stack());
    for (const std::string& line : attack.failures()) ADD_FAILURE() << line;
    EXPECT_EQ(f.failures, 0u);
    EXPECT_EQ(world.guard->violations(), 0u) << world.guard_report();
    EXPECT_GT(f.stalled, 0u);
    EXPECT_GT(f.completed, 0u);
    EXPECT_GT(f.waited_for_next_setup, 0u);

    ASSERT_TRUE(attack.recover(57600)) << world.host.log().substr(world.host.log().size() - 2000);
    world.plug_loopback();
    world.run_ms(6);
    world.client.start_receiving();
    auto sent = random_bytes(3000, 7);
    EXPECT_EQ(loop_through(world, sent, 2 * sim::ticks_per_second), sent);
    EXPECT_EQ(world.guard->violations(), 0u) << world.guard_report();
}

// A string descriptor request that the host gives up before taking its data
// (Windows does after a time-out) must leave nothing behind for the next
// request: no zero-length packet armed, no status stage released early.
TEST(ControlAttack, AbandonedStringRequestLeavesTheNextRequestItsOwnReply)
{
    ReliabilityWorld world;
    ASSERT_TRUE(world.start_guarded());
    sim::usb::DevicePort& port = world.board.usb();
    const std::uint8_t address = world.host.address();
    ASSERT_EQ(port.setup(address, {0x80, 0x06, 0x0302, 0x0409, 255}), sim::usb::Handshake::ack);
    world.run_ms(2); // the firmware waits for the host to take the string
    ASSERT_EQ(port.setup(address, {0x80, 0x00, 0x0000, 0x0000, 2}), sim::usb::Handshake::ack);
    std::uint8_t data[64];
    std::size_t length = 0;
    bool toggle = false;
    sim::usb::Handshake h = sim::usb::Handshake::nak;
    ASSERT_TRUE(world.run_until([&] { return (h = port.in(address, 0, data, length, toggle)) != sim::usb::Handshake::nak; },
                                sim::ticks_per_ms));
    ASSERT_EQ(h, sim::usb::Handshake::ack);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(data[1], 0);
}

// A request left waiting for a data stage that never comes (SET_REPORT's
// OUT data, a string the host does not take) holds the main loop only until
// the next SETUP or a bus reset.
struct Wait {
    const char* name;
    sim::usb::SetupPacket request;
    bool ended_by_reset;
};

class WaitingRequest : public testing::TestWithParam<Wait> {};

TEST_P(WaitingRequest, EndsAndTheMainLoopGoesOn)
{
    ReliabilityWorld world;
    ASSERT_TRUE(world.start_guarded());
    std::uint64_t passes = 0;
    world.on_poll([&] { ++passes; });
    sim::usb::DevicePort& port = world.board.usb();
    ASSERT_EQ(port.setup(world.host.address(), GetParam().request), sim::usb::Handshake::ack);
    world.run_ms(5);
    EXPECT_EQ(passes, 0u) << "not waiting";
    if (GetParam().ended_by_reset) {
        world.host.reset_bus();
        ASSERT_TRUE(world.run_until([&] { return passes > 0; }, 30 * sim::ticks_per_ms));
        ASSERT_TRUE(world.host.enumerate_sync());
    } else {
        ASSERT_EQ(port.setup(world.host.address(), {0x80, 0x08, 0, 0, 1}), sim::usb::Handshake::ack);
        ASSERT_TRUE(world.run_until([&] { return passes > 0; }, sim::ticks_per_ms));
    }
    auto config = world.host.control_sync({0x80, 0x08, 0, 0, 1});
    EXPECT_EQ(config.result, sim::usb::Result::ok);
    EXPECT_EQ(config.data, std::vector<std::uint8_t>{1});
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WaitingRequest,
    testing::Values(Wait{"SetReportByNextSetup", {0x21, 0x09, 0x0300, 0, 5}, false},
                    Wait{"SetReportByBusReset", {0x21, 0x09, 0x0300, 0, 5}, true},
                    Wait{"StringByNextSetup", {0x80, 0x06, 0x0302, 0x0409, 255}, false},
                    Wait{"StringByBusReset", {0x80, 0x06, 0x0302, 0x0409, 255}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The guard itself: code placed in free RAM and run in place of the
// firmware makes each kind of bad write once.
struct BadWrite {
    const char* name;
    std::vector<std::uint8_t> code;
    const char* expected;
};

class GuardCatches : public testing::TestWithParam<BadWrite> {};

TEST_P(GuardCatches, TheWrite)
{
    ReliabilityWorld world;
    ASSERT_TRUE(world.start_guarded());
    std::vector<std::uint8_t> code = GetParam().code;
    code.insert(code.end(), {0x80, 0xFE}); // SJMP $
    constexpr std::uint16_t at = 0x1800;
    world.board.load_image(code.data(), code.size(), at);
    world.board.cpu().set_pc(at);
    world.run_for(100 * sim::ticks_per_us);
    ASSERT_EQ(world.guard->violations(), 1u) << world.guard_report();
    EXPECT_NE(world.guard->described()[0].find(GetParam().expected), std::string::npos) << world.guard_report();
}

INSTANTIATE_TEST_SUITE_P(
    Writes, GuardCatches,
    testing::Values(
        // MOV DPTR,#0x0100; MOVX @DPTR,A
        BadWrite{"Image", {0x90, 0x01, 0x00, 0xF0}, "into the image"},
        // MOV DPTR,#0x0A60; MOVX @DPTR,A
        BadWrite{"Descriptors", {0x90, 0x0A, 0x60, 0xF0}, "into the descriptors"},
        // MOV DPTR,#0x3000; MOVX @DPTR,A
        BadWrite{"Undecoded", {0x90, 0x30, 0x00, 0xF0}, "does not decode"},
        // MOV SP,#0x40; MOV R0,#0xF0; MOV @R0,A
        BadWrite{"AboveTheStackPointer", {0x75, 0x81, 0x40, 0x78, 0xF0, 0xF6}, "beyond the stack"},
        // MOV SP,#0xFF; PUSH ACC
        BadWrite{"StackWrapsIntoRegisters", {0x75, 0x81, 0xFF, 0xC0, 0xE0}, "stack overflow"},
        // MOV SP,#0x10; PUSH ACC
        BadWrite{"StackBelowItsStart", {0x75, 0x81, 0x10, 0xC0, 0xE0}, "stack overflow"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace reliability
