// Start-up: nothing of the RAM's old content survives a reset of the 8051.
#include "firmware_board.h"

#include <gtest/gtest.h>

#include <set>

namespace firmware_test {
namespace {

using sim::ticks_per_ms;

// Internal RAM at a point inside the first disconnect: every byte below the
// stack is zero except the variables start-up itself sets.
void expect_only_startup_values(FirmwareBoard& f)
{
    std::set<unsigned> set_by_startup;
    for (const char* name : {"device_descriptor_addr", "config_descriptor_addr", "string_descriptor_addr"}) {
        set_by_startup.insert(f.symbol(name));
        set_by_startup.insert(f.symbol(name) + 1u);
    }
    set_by_startup.insert(f.symbol("out_report_pos"));
    set_by_startup.insert(0x20); // the bit flags: renumerate and the bridge's PC4 flags
    const unsigned stack = f.symbol("_start__stack");
    for (unsigned a = 0x08; a < stack; ++a) {
        if (!set_by_startup.count(a)) {
            EXPECT_EQ(f.board.cpu().iram(static_cast<std::uint8_t>(a)), 0) << "at " << a;
        }
    }
    EXPECT_EQ(f.iram("feature_report"), 0);
    EXPECT_EQ(f.board.cpu().sfr(0x81) + 1u >= stack, true);
}

TEST(StartUp, ClearsInternalRamWhateverItHeld)
{
    FirmwareBoard f;
    for (unsigned a = 0; a < 0x100; ++a) f.board.cpu().iram(static_cast<std::uint8_t>(a)) = 0xA5;
    f.release();
    f.board.run_for(100 * ticks_per_ms);
    expect_only_startup_values(f);
}

TEST(StartUp, ASecondResetWithTheImageInRamStartsOver)
{
    FirmwareBoard f;
    ASSERT_TRUE(f.start()) << f.host.log();
    ASSERT_EQ(f.control({0x00, 0x09, 0x0001, 0, 0}).result, sim::usb::Result::ok);
    ASSERT_EQ(f.control({0x00, 0x03, 0x0001, 0, 0}).result, sim::usb::Result::ok); // remote wake-up on
    const auto attaches = f.host.attach_count();
    f.board.hold_reset();
    f.release();
    f.board.run_for(100 * ticks_per_ms);
    expect_only_startup_values(f);
    EXPECT_EQ(f.iram("current_configuration"), 0);
    ASSERT_TRUE(f.run_until([&] { return f.host.enumerated() && f.host.attach_count() > attaches; },
                            5 * sim::ticks_per_second));
}

TEST(StartUp, TheBytesBetweenTheImageAnd0x2000PlayNoPart)
{
    FirmwareBoard f;
    std::uint8_t* memory = f.board.memory();
    const std::size_t end = f.image.size();
    for (std::size_t a = end; a < 0x2000; ++a) memory[a] = static_cast<std::uint8_t>(a * 7 + 0x5A);
    ASSERT_TRUE(f.start()) << f.host.log();
    EXPECT_EQ(f.control({0x80, 0x06, 0x0302, 0x0409, 0xFF}).data.size(), 52u);
    f.host.suspend();
    f.board.run_for(20 * ticks_per_ms);
    f.host.resume();
    f.board.run_for(50 * ticks_per_ms);
    EXPECT_EQ(f.control({0x80, 0x00, 0, 0, 2}).result, sim::usb::Result::ok);
    for (std::size_t a = end; a < 0x2000; ++a) {
        ASSERT_EQ(memory[a], static_cast<std::uint8_t>(a * 7 + 0x5A)) << "written at " << a;
    }
}

} // namespace
} // namespace firmware_test
