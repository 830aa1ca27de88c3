// Renumeration: the freshly released firmware leaves the bus, comes back as
// the bridge and is enumerated; with no SETUP packet it keeps reconnecting.
#include "firmware_board.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace firmware_test {
namespace {

using sim::Ticks;
using sim::ticks_per_ms;
using sim::ticks_per_second;

// One firmware millisecond is 603 passes of a 10-cycle loop (6030 machine
// cycles) plus the calls around it: the 1500 ms wait comes out 1-1.5 % long.
void expect_1500_ms(double ms)
{
    EXPECT_GE(ms, 1500.0);
    EXPECT_LE(ms, 1522.0);
}

struct Disconnect {
    Ticks left = 0;
    Ticks back = 0;
    std::uint64_t cycles = 0; // machine cycles the 8051 ran while off the bus
};

Disconnect measure_disconnect(FirmwareBoard& f)
{
    Disconnect d;
    auto& usb = f.board.controller();
    EXPECT_TRUE(f.run_until([&] { return !usb.connected(); }, 10 * ticks_per_second));
    d.left = f.scheduler.now();
    const std::uint64_t cycles = f.board.cpu().machine_cycles();
    EXPECT_TRUE(f.run_until([&] { return usb.connected(); }, 10 * ticks_per_second));
    d.back = f.scheduler.now();
    d.cycles = f.board.cpu().machine_cycles() - cycles;
    return d;
}

TEST(Renumeration, LeavesTheBusFor1500MsThenEnumeratesAsTheBridge)
{
    FirmwareBoard f;
    f.release();
    const Disconnect d = measure_disconnect(f);
    // Not before the host has had a few frames for the release's status stage.
    EXPECT_GE(d.left, 5 * ticks_per_ms);
    EXPECT_LT(d.left, 6 * ticks_per_ms);
    expect_1500_ms(double(d.back - d.left) / ticks_per_ms);

    ASSERT_TRUE(f.run_until([&] { return f.host.enumerated(); }, 2 * ticks_per_second)) << f.host.log();
    const auto& device = f.host.device();
    EXPECT_EQ(device.vendor_id, usb_ids::bridge.vendor);
    EXPECT_EQ(device.product_id, usb_ids::bridge.product);
    EXPECT_TRUE(device.hid);
    ASSERT_EQ(device.device_descriptor.size(), 18u);
    EXPECT_EQ(device.device_descriptor[7], 64); // full-speed control endpoint
    EXPECT_EQ(device.configuration.size(), 41u);
    EXPECT_EQ(device.report_descriptor.size(), 36u);
    EXPECT_EQ(device.strings.at(1), "Cypress");
    EXPECT_EQ(device.strings.at(2), "Cypress USB-Serial Bridge");
    ASSERT_EQ(device.endpoints.size(), 2u);
    EXPECT_EQ(device.endpoints[0].address, 0x02);
    EXPECT_EQ(device.endpoints[1].address, 0x81);
}

// Under either operating system's order the bridge enumerates with a
// configuration the kernel's parser takes without a warning, and its report
// descriptor whole, whether asked with its exact length or 0x40 more.
TEST(Renumeration, EnumeratesCleanlyInTheOrderOfWindowsAndOfLinux)
{
    for (auto order : {sim::usb::EnumerationOrder::windows, sim::usb::EnumerationOrder::linux}) {
        FirmwareBoard f;
        f.host.set_enumeration_order(order);
        ASSERT_TRUE(f.start()) << f.host.log();
        const auto& device = f.host.device();
        EXPECT_EQ(device.configuration.size(), 41u);
        EXPECT_TRUE(device.configuration_warnings.empty()) << device.configuration_warnings.front();
        EXPECT_EQ(device.report_descriptor.size(), 36u);
        EXPECT_EQ(device.strings.at(2), "Cypress USB-Serial Bridge");
        EXPECT_EQ(device.endpoints.size(), 2u);
        EXPECT_EQ(f.host.log().find("overflow"), std::string::npos) << f.host.log();
    }
}

TEST(Renumeration, WaitsTwiceAsManyCyclesWithTheClockBitSet)
{
    FirmwareBoard f;
    f.release(0x08);
    const Disconnect d = measure_disconnect(f);
    // 3000 ms of the firmware's millisecond loops; at the doubled clock the
    // board models that is 1500 ms of bus time.
    const double firmware_ms = double(d.cycles) / 6000.0;
    EXPECT_GE(firmware_ms, 3000.0);
    EXPECT_LE(firmware_ms, 3044.0);
    expect_1500_ms(double(d.back - d.left) / ticks_per_ms);
    EXPECT_TRUE(f.run_until([&] { return f.host.enumerated() && f.host.device().vendor_id == usb_ids::bridge.vendor; },
                            2 * ticks_per_second));
}

// The doubled clock runs the same count in half the bus time.
TEST(Renumeration, TheWaitBetweenReconnectsIs1800MsWithTheClockBitSet)
{
    FirmwareBoard f;
    f.host.set_auto_enumerate(false);
    f.release(0x08);
    const Disconnect first = measure_disconnect(f);
    const Disconnect second = measure_disconnect(f);
    const double on_bus_ms = double(second.left - first.back) / ticks_per_ms;
    std::printf("on the bus for %.1f ms between two disconnects at the doubled clock\n", on_bus_ms);
    EXPECT_NEAR(on_bus_ms, 1800.0, 18.0);
}

TEST(Renumeration, ReconnectsAgainWhileNoSetupPacketComes)
{
    FirmwareBoard f;
    f.host.set_auto_enumerate(false);
    f.release();
    const Disconnect first = measure_disconnect(f);
    const Disconnect second = measure_disconnect(f);
    const Disconnect third = measure_disconnect(f);
    expect_1500_ms(double(second.back - second.left) / ticks_per_ms);
    // On the bus between two disconnects: the wait of 0x9B19E passes, 3.6 s
    // at 6 million machine cycles a second.
    const double on_bus_ms = double(second.left - first.back) / ticks_per_ms;
    const double cycles_per_pass = on_bus_ms * 6000.0 / 0x9B19E;
    std::printf("on the bus for %.1f ms between two disconnects, %.2f machine cycles a pass\n", on_bus_ms,
                cycles_per_pass);
    EXPECT_NEAR(on_bus_ms, 3600.0, 36.0);
    EXPECT_NEAR(double(third.left - second.back) / ticks_per_ms, on_bus_ms, 5.0);
    EXPECT_FALSE(f.host.enumerated());

    // A host that answers now ends the cycle.
    f.host.set_auto_enumerate(true);
    f.host.enumerate();
    ASSERT_TRUE(f.run_until([&] { return f.host.enumerated(); }, 2 * ticks_per_second)) << f.host.log();
    const Ticks enumerated = f.scheduler.now();
    f.board.run_for(8 * ticks_per_second);
    EXPECT_TRUE(f.board.controller().connected());
    EXPECT_LT(enumerated, f.scheduler.now());
}

} // namespace
} // namespace firmware_test
