// The scheduler: order of events, cancelling, and the next event time the
// core reads after every instruction.
#include "sim/core/scheduler.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

TEST(SchedulerTest, RunsDueEventsInTimeThenSchedulingOrder)
{
    Scheduler s;
    std::string order;
    s.at(30, [&] { order += "c"; });
    s.at(10, [&] { order += "a"; });
    s.at(10, [&] { order += "b"; s.at(10, [&] { order += "d"; }); }); // same tick, scheduled while running
    EXPECT_EQ(s.next_event_time(), 10u);
    s.advance_to(10);
    s.run_due();
    EXPECT_EQ(order, "abd");
    EXPECT_EQ(s.next_event_time(), 30u);
    s.advance_to(5); // never backward
    EXPECT_EQ(s.now(), 10u);
    s.at(2, [&] { order += "p"; }); // already past: runs at the next dispatch
    EXPECT_EQ(s.next_event_time(), 10u);
    s.run_due();
    EXPECT_EQ(order, "abdp");
}

TEST(SchedulerTest, CancelForgetsOnlyThatEventAndUpdatesTheNextTime)
{
    Scheduler s;
    int runs = 0;
    auto first = s.at(10, [&] { runs += 1; });
    s.at(20, [&] { runs += 10; });
    s.cancel(first);
    s.cancel(first);      // twice: ignored
    s.cancel(12345);      // unknown: ignored
    EXPECT_EQ(s.next_event_time(), 20u);
    EXPECT_EQ(s.pending(), 1u);
    s.advance_to(100);
    s.run_due();
    EXPECT_EQ(runs, 10);
    EXPECT_EQ(s.next_event_time(), never);
}

TEST(SchedulerTest, AnEventMayCancelALaterOne)
{
    Scheduler s;
    int runs = 0;
    Scheduler::EventId later = s.at(5, [&] { runs += 100; });
    s.at(1, [&] { runs += 1; s.cancel(later); });
    s.advance_to(10);
    s.run_due();
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace sim
