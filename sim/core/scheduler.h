// Emulated time for the whole board and its world.
//
// Time is counted in ticks, periods of the board's 24 MHz clock, so that the
// USB bus, the UART bit times and the host's pauses stay in real time whatever
// the processor does: a machine cycle of the 8051 core is 4 ticks (6 million
// cycles a second), or 2 ticks with the processor clock doubled (CPUCS bit 3).
// Everything that
// happens at a time of its own (a UART bit, a USB frame, a driver's delay) is
// an event here. The core executes instructions up to the next event, then the
// due events run; an event or a register side effect may schedule further
// events, earlier ones included. Single-threaded and deterministic: events due
// at the same tick run in the order they were scheduled.
//
// The core checks after every instruction whether it has reached the time it
// may run to; while it runs, the scheduler lowers that time (watch_earlier)
// when an earlier event is scheduled. next_event_time() is a cached field;
// cancel finds its event through an index by id.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace sim {

using Ticks = std::uint64_t;
inline constexpr Ticks never = std::numeric_limits<Ticks>::max();
inline constexpr Ticks ticks_per_second = 24'000'000;
inline constexpr Ticks ticks_per_ms = 24'000;
inline constexpr Ticks ticks_per_us = 24;

class Cpu8051;

class Scheduler {
public:
    using EventId = std::uint64_t;

    Ticks now() const { return now_; }

    // The time of the earliest pending event, or `never`.
    Ticks next_event_time() const { return next_; }

    // Run `fn` at tick `when` (a time already past runs at the next dispatch).
    EventId at(Ticks when, std::function<void()> fn)
    {
        EventId id = next_id_++;
        Key key{when < now_ ? now_ : when, id};
        events_.emplace(key, std::move(fn));
        when_of_.emplace(id, key.first);
        if (key.first < next_) next_ = key.first;
        if (watched_stop_ && key.first < *watched_stop_) *watched_stop_ = key.first;
        return id;
    }
    EventId after(Ticks delay, std::function<void()> fn) { return at(now_ + delay, std::move(fn)); }

    // Forget a pending event; an id already run or cancelled is ignored.
    void cancel(EventId id)
    {
        auto found = when_of_.find(id);
        if (found == when_of_.end()) return;
        events_.erase(Key{found->second, id});
        when_of_.erase(found);
        refresh_next();
    }

    // Move time forward (the core calls this as it executes); never backward.
    void advance_to(Ticks t) { if (t > now_) now_ = t; }

    // Run every event due at or before now, in order, including those the
    // events themselves schedule for now.
    void run_due()
    {
        while (!events_.empty() && events_.begin()->first.first <= now_) {
            auto node = events_.extract(events_.begin());
            when_of_.erase(node.key().second);
            refresh_next();
            node.mapped()();
        }
    }

    // Number of pending events.
    std::size_t pending() const { return events_.size(); }

    // Lower *stop to the time of every event scheduled before it (null: stop
    // watching). The running core keeps the time it may run to there.
    void watch_earlier(Ticks* stop) { watched_stop_ = stop; }

private:
    friend class Cpu8051; // moves now_ forward instruction by instruction, without advance_to's check
    using Key = std::pair<Ticks, EventId>;
    void refresh_next() { next_ = events_.empty() ? never : events_.begin()->first.first; }

    std::map<Key, std::function<void()>> events_;
    std::unordered_map<EventId, Ticks> when_of_;
    Ticks now_ = 0;
    Ticks next_ = never;
    EventId next_id_ = 1;
    Ticks* watched_stop_ = nullptr;
};

} // namespace sim
