// The host side of a fault: the bridge's COM port vanishes while the
// terminal runs (the board pulled off the bus). Writes then fail and
// nothing is received, but the terminal goes on: keys are still echoed and
// lines "sent", and ESC still closes the port and ends it with 0.
#include "emulated_system.h"
#include "usb_cable.h"
#include "test_world.h"

#include "serial/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace reliability {
namespace {

using namespace std::chrono_literals;

TEST(ComPortVanishes, WhileTheTerminalRunsWritesFailAndEscStillEndsIt)
{
    drivers::EmulatedSystem::Options options;
    options.board = drivers::EmulatedSystem::BoardFixture::bridge;
    options.far_end = drivers::EmulatedSystem::FarEnd::loopback;
    std::unique_ptr<UsbCable> cable_in; // outlives the system, whose host and board point at it
    auto system = std::make_shared<drivers::EmulatedSystem>(options);
    cable_in = std::make_unique<UsbCable>(system->board().usb());
    UsbCable& cable = *cable_in;
    system->host().attach(cable);
    ASSERT_TRUE(system->settle());
    platform::TestWorld world(std::make_unique<drivers::BoardClock>(system));
    system->install(world);

    world.keys().push("hi\r", 50ms);
    world.keys().push("abc\r", 600ms);
    world.keys().push(27, 900ms);
    system->scheduler().after(400 * sim::ticks_per_ms, [&] { cable.pull(); });

    EXPECT_EQ(run_terminal(options.com_number), 0);
    EXPECT_TRUE(cable.pulled());
    EXPECT_FALSE(system->hid_driver().listed());
    const std::string& text = world.console_text();
    // Before: the line echoed (Enter too, then a new line) and looped back;
    // after: echoed, and sent into nothing.
    EXPECT_NE(text.find("hi\r\nhi\n"), std::string::npos) << text;
    EXPECT_NE(text.find("abc\r\n"), std::string::npos) << text;
    std::size_t failed_writes = 0, good_writes = 0;
    for (const platform::Call& call : world.calls_of("WriteFile")) (call.result ? good_writes : failed_writes)++;
    EXPECT_EQ(good_writes, 3u);   // h, i, CR
    EXPECT_EQ(failed_writes, 4u); // a, b, c, CR
    EXPECT_EQ(world.calls_of("CloseHandle").size(), 1u);
}

} // namespace
} // namespace reliability
