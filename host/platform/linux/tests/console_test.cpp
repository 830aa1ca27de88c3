// Console, keyboard, exit and clock of a test world: what the host prints is
// captured, exit() comes back to the test, and a program waiting for a key
// that never comes fails instead of hanging.
#include <gtest/gtest.h>

#include <conio.h>
#include <windows.h>

#include "test_world.h"

namespace {

using namespace std::chrono_literals;

TEST(ConsoleTest, PrintedBytesAndFlushesAreCaptured)
{
    platform::TestWorld world;
    printf("COM%d", 3);
    fflush(stdout);
    putchar('\n');
    printf("%s", "\x83\x5C");  // a Shift-JIS pair whose second byte is a backslash
    EXPECT_EQ(world.console_text(), "COM3\n\x83\x5C");
    EXPECT_EQ(world.output().flush_offsets, (std::vector<size_t>{4}));
}

TEST(ConsoleTest, ExitComesBackToTheTestWithItsStatus)
{
    platform::TestWorld world;
    EXPECT_EQ(platform::run_to_exit([] { exit(1); }), 1);
    EXPECT_EQ(platform::run_to_exit([] {}), std::nullopt);
    ASSERT_EQ(world.calls_of("exit").size(), 1u);
}

TEST(ConsoleTest, KeysComeInOrderAndTimedKeysOnlyWhenTheirTimeHasCome)
{
    platform::TestWorld world;
    world.keys().push("a");
    world.keys().push(0xE0);
    world.keys().push(27, 2s);
    EXPECT_TRUE(_kbhit());
    EXPECT_EQ(_getch(), 'a');
    EXPECT_EQ(_getch(), 0xE0);
    EXPECT_FALSE(_kbhit());
    Sleep(1000);
    EXPECT_FALSE(_kbhit());
    EXPECT_EQ(_getch(), 27) << "_getch lets time pass until the key is due";
    EXPECT_GE(world.clock().now(), 2s);
}

TEST(ConsoleTest, WaitingForAKeyThatNeverComesFailsLoudly)
{
    platform::TestWorld world;
    EXPECT_THROW(_getch(), platform::world_stalled);
    world.time_limit = 1s;
    EXPECT_THROW(
        {
            for (;;)
                _kbhit();
        },
        platform::world_stalled);
}

TEST(ConsoleTest, SleepAndEveryCallAdvanceTheClock)
{
    platform::TestWorld world;
    world.call_cost = 5us;
    Sleep(1000);
    _kbhit();
    EXPECT_EQ(world.clock().now(), 1000ms + 10us);
}

// The program's own world: no record of its calls (its polling loops would
// fill one), and _kbhit without a key lets the world run a frame instead of
// returning at once.
TEST(ConsoleTest, AProgramsWorldKeepsNoRecordAndWaitsWhenNoKeyIsThere)
{
    auto clock = std::make_unique<platform::ManualClock>();
    platform::ManualClock& time = *clock;
    platform::World world(std::move(clock), std::make_unique<platform::CapturedConsole>(),
                          std::make_unique<platform::ScriptedKeyboard>(time));
    world.idle_key_wait = 1ms;
    platform::World* previous = platform::install_world(&world);
    for (int i = 0; i < 1000; i++) {
        Sleep(1);
        printf("x");
    }
    EXPECT_TRUE(world.calls().empty());
    auto before = time.now();
    EXPECT_FALSE(_kbhit());
    EXPECT_EQ(time.now() - before, world.call_cost + 1ms);
    static_cast<platform::ScriptedKeyboard&>(world.keyboard()).push('k');
    before = time.now();
    EXPECT_TRUE(_kbhit());
    EXPECT_EQ(time.now() - before, world.call_cost);
    platform::install_world(previous);
}

}  // namespace
