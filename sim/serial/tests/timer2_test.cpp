// Timer 2: the count worked out from time, reload at rollover, a new RCAP2
// only from the next rollover, and TF2 outside baud mode only.
#include "sim/line/run_events.h"
#include "sim/serial/timer2.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

struct Timer2Fixture : testing::Test {
    Scheduler scheduler;
    int clock_changes = 0;
    bool irq = false;
    Timer2 timer{scheduler, [this] { ++clock_changes; }, [this](bool level) { irq = level; }};

    void load(std::uint16_t reload, std::uint16_t count)
    {
        timer.write(Timer2::RCAP2H, reload >> 8);
        timer.write(Timer2::RCAP2L, reload & 0xFF);
        timer.write(Timer2::TH2, count >> 8);
        timer.write(Timer2::TL2, count & 0xFF);
    }
};

TEST_F(Timer2Fixture, BaudModeCountsEveryTwoTicksAndReloadsAtRollover)
{
    load(0xFFB2, 0xFFF0);
    timer.write(Timer2::T2CON, 0x34);
    Ticks start = scheduler.now();
    scheduler.advance_to(start + 2 * 15 + 1);
    EXPECT_EQ(timer.count(), 0xFFFF);
    EXPECT_EQ(timer.ticks_through(scheduler.now()), 0u);
    scheduler.advance_to(start + 2 * 16);
    EXPECT_EQ(timer.count(), 0xFFB2);
    EXPECT_EQ(timer.ticks_through(scheduler.now()), 1u);
    // Then every 78 counts: overflow n at 16 + (n - 1) * 78 counts.
    EXPECT_EQ(timer.time_of_tick(5), start + 2 * (16 + 4 * 78));
    EXPECT_EQ(timer.read(Timer2::TL2), 0xB2);
    EXPECT_EQ(timer.read(Timer2::TH2), 0xFF);
    EXPECT_FALSE(timer.t2con() & Timer2::TF2);   // never set in baud mode
    EXPECT_EQ(scheduler.next_event_time(), never);
}

TEST_F(Timer2Fixture, NewReloadTakesEffectAtTheNextRollover)
{
    load(0xFFB2, 0xFFB2);
    timer.write(Timer2::T2CON, 0x34);
    Ticks start = scheduler.now();
    scheduler.advance_to(start + 2 * 40);   // half way through a period of 78
    int changes_before = clock_changes;
    timer.write(Timer2::RCAP2L, 0xF3);      // reload 0xFFF3: periods of 13
    EXPECT_GT(clock_changes, changes_before);
    EXPECT_EQ(timer.time_of_tick(1), start + 2 * 78);           // this period keeps 78
    EXPECT_EQ(timer.time_of_tick(2), start + 2 * (78 + 13));    // then 13
    EXPECT_EQ(timer.count(), 0xFFB2 + 40);
    // A past tick keeps its time across the change.
    scheduler.advance_to(start + 2 * 100);
    timer.write(Timer2::RCAP2L, 0xB2);
    EXPECT_EQ(timer.time_of_tick(1), start + 2 * 78);
    EXPECT_EQ(timer.time_of_tick(2), start + 2 * (78 + 13));
}

TEST_F(Timer2Fixture, StoppedTimerHoldsItsCount)
{
    load(0xFFB2, 0xFFB2);
    timer.write(Timer2::T2CON, 0x34);
    scheduler.advance_to(scheduler.now() + 20);
    timer.write(Timer2::T2CON, 0x30);   // TR2 off
    scheduler.advance_to(scheduler.now() + 1000);
    EXPECT_EQ(timer.count(), 0xFFB2 + 10);
    EXPECT_EQ(timer.time_of_tick(1), never);
}

TEST_F(Timer2Fixture, TimerModeSetsTf2AtRolloverAndRaisesItsLine)
{
    load(0xFF00, 0xFFFE);
    timer.write(Timer2::T2CON, Timer2::TR2);   // 16-bit auto-reload at CLK24/12
    Ticks start = scheduler.now();
    run_events_until(scheduler, start + 12 * 2 - 1);
    EXPECT_FALSE(irq);
    run_events_until(scheduler, start + 12 * 2);
    EXPECT_TRUE(timer.t2con() & Timer2::TF2);
    EXPECT_TRUE(irq);
    EXPECT_EQ(timer.count(), 0xFF00);
    EXPECT_EQ(scheduler.next_event_time(), never);   // TF2 stays set: nothing more to do
    timer.write(Timer2::T2CON, Timer2::TR2);         // software clears TF2
    EXPECT_FALSE(irq);
}

} // namespace
} // namespace sim
