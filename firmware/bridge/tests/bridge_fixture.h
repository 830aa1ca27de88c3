// The fixture of the bridge's tests: a fresh board running the real image,
// enumerated by the emulated host, with a scripted device on its serial line.
#pragma once

#include "bridge_world.h"
#include "sim/line/scripted_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace bridge_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    return bytes;
}

class BridgeTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world.start()) << world.host.log(); }

    // A scripted device on the board's line at `bits_per_second`.
    sim::ScriptedDevice& attach_device(std::uint32_t bits_per_second)
    {
        device = std::make_unique<sim::ScriptedDevice>(world.scheduler, serial().txd(), serial().rxd(), bits_per_second);
        return *device;
    }
    sim::SerialPort0& serial() { return world.board.serial(); }
    // SET_REPORT of the speed; the UART runs at it from then on.
    void set_speed(std::uint32_t bits_per_second)
    {
        ASSERT_EQ(world.client.set_speed(bits_per_second), sim::usb::Result::ok);
    }
    sim::Ticks ms(sim::Ticks n) { return n * sim::ticks_per_ms; }
    // Run until the device has sent everything, then `extra_ms` more.
    void run_until_device_sent(sim::Ticks extra_ms = 2)
    {
        ASSERT_TRUE(world.run_until([this] { return device->pending() == 0; }, 10 * sim::ticks_per_second));
        world.run_ms(extra_ms);
    }

    BridgeWorld world;
    std::unique_ptr<sim::ScriptedDevice> device;
};

} // namespace bridge_test
