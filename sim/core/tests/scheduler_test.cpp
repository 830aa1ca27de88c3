// The scheduler: order of events, cancelling, and the next event time the
// core reads after every instruction.
#include "sim/core/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

TEST(SchedulerTest, CallablesTooBigToHoldInlineRunAndAreReleased)
{
    // A capture with a destructor (here a shared_ptr, and a string too long
    // for the inline room) goes to the heap: it runs like any other and is
    // destroyed once run or cancelled.
    Scheduler s;
    auto token = std::make_shared<int>(0);
    std::string text(40, 'x');
    std::string seen;
    s.at(5, [token, text, &seen] { seen = text; ++*token; });
    Scheduler::EventId dropped = s.at(6, [token] { ++*token; });
    EXPECT_EQ(token.use_count(), 3);
    s.cancel(dropped);
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_EQ(s.next_event_time(), 5u);
    s.advance_to(10);
    s.run_due();
    EXPECT_EQ(seen, text);
    EXPECT_EQ(*token, 1);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(SchedulerTest, ManyEventsWithCancelsRunInTimeThenSchedulingOrder)
{
    // Events at few distinct times (many ties), some cancelled, some
    // scheduled from inside an event: those left run sorted by (time,
    // scheduling order), each once.
    Scheduler s;
    std::mt19937 random(7);
    std::vector<std::pair<Ticks, int>> plan; // (time, order of scheduling)
    std::vector<Scheduler::EventId> ids;
    std::vector<bool> cancelled;
    std::vector<int> ran;
    auto schedule = [&](Ticks when) {
        int n = static_cast<int>(plan.size());
        ids.push_back(s.at(when, [&ran, n] { ran.push_back(n); }));
        plan.emplace_back(when, n);
        cancelled.push_back(false);
    };
    auto cancel_some = [&](int count) {
        for (int i = 0; i < count; ++i) {
            std::size_t n = random() % ids.size();
            s.cancel(ids[n]);
            if (std::find(ran.begin(), ran.end(), int(n)) == ran.end()) cancelled[n] = true; // one that ran is ignored
        }
    };
    for (int i = 0; i < 2000; ++i) schedule(random() % 50);
    cancel_some(700);
    s.at(25, [&] {
        for (int i = 0; i < 300; ++i) schedule(25 + random() % 50);
        cancel_some(200);
    });
    for (Ticks t = 0; t < 100; ++t) { // tick by tick: an event scheduled for the past would run at now
        s.advance_to(t);
        s.run_due();
    }
    EXPECT_EQ(s.pending(), 0u);
    EXPECT_EQ(s.next_event_time(), never);
    std::sort(plan.begin(), plan.end());
    std::vector<int> want;
    for (auto& [when, n] : plan)
        if (!cancelled[n]) want.push_back(n);
    EXPECT_EQ(ran, want);
}

} // namespace
} // namespace sim
