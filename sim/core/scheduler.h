// Emulated time for the whole board and its world.
//
// Time is counted in machine cycles of the 8051 core (4 clocks each at 24 MHz:
// 6 million a second; 12 million with the clock doubled). Everything that
// happens at a time of its own (a UART bit, a USB frame, a driver's delay) is
// an event here. The core executes instructions up to the next event, then the
// due events run; an event or a register side effect may schedule further
// events, earlier ones included. Single-threaded and deterministic: events due
// at the same cycle run in the order they were scheduled.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <utility>

namespace sim {

using Cycles = std::uint64_t;
inline constexpr Cycles never = std::numeric_limits<Cycles>::max();

class Scheduler {
public:
    using EventId = std::uint64_t;

    Cycles now() const { return now_; }

    // The time of the earliest pending event, or `never`.
    Cycles next_event_time() const { return events_.empty() ? never : events_.begin()->first.first; }

    // Run `fn` at cycle `when` (a time already past runs at the next dispatch).
    EventId at(Cycles when, std::function<void()> fn)
    {
        EventId id = next_id_++;
        events_.emplace(Key{when < now_ ? now_ : when, id}, std::move(fn));
        return id;
    }
    EventId after(Cycles delay, std::function<void()> fn) { return at(now_ + delay, std::move(fn)); }

    // Forget a pending event; an id already run or cancelled is ignored.
    void cancel(EventId id)
    {
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->first.second == id) { events_.erase(it); return; }
    }

    // Move time forward (the core calls this as it executes); never backward.
    void advance_to(Cycles t) { if (t > now_) now_ = t; }

    // Run every event due at or before now, in order, including those the
    // events themselves schedule for now.
    void run_due()
    {
        while (!events_.empty() && events_.begin()->first.first <= now_) {
            auto node = events_.extract(events_.begin());
            node.mapped()();
        }
    }

private:
    using Key = std::pair<Cycles, EventId>;
    std::map<Key, std::function<void()>> events_;
    Cycles now_ = 0;
    EventId next_id_ = 1;
};

} // namespace sim
