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
// when an earlier event is scheduled. next_event_time() is a cached field.
//
// Pending events sit in a binary heap of (time, id) ordered by time, then
// scheduling order; each event's callable lives in a slot of a pool. A
// steady stream of events (a UART bit, a frame) allocates nothing: slots and
// heap entries are reused, and a callable that captures no more than a
// pointer or two sits inside its EventCallback. An EventId carries its slot
// in the low bits and a sequence number above them, so an id that has run or
// been cancelled never matches the slot's next event; cancel frees the slot
// at once and leaves the heap entry to be dropped when it comes to the front.
#pragma once

#include "sim/core/event_callback.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace sim {

using Ticks = std::uint64_t;
inline constexpr Ticks never = std::numeric_limits<Ticks>::max();
inline constexpr Ticks ticks_per_second = 24'000'000;
inline constexpr Ticks ticks_per_ms = 24'000;
inline constexpr Ticks ticks_per_us = 24;

class Cpu8051;

class Scheduler {
public:
    using EventId = std::uint64_t; // never 0: callers keep 0 for "none"

    Ticks now() const { return now_; }

    // The time of the earliest pending event, or `never`.
    Ticks next_event_time() const { return next_; }

    // Run `fn` at tick `when` (a time already past runs at the next dispatch).
    // `fn` is any callable with no arguments (held as an EventCallback).
    template <class F> EventId at(Ticks when, F&& fn)
    {
        if (when < now_) when = now_;
        std::uint32_t slot = take_slot();
        EventId id = next_sequence_++ << slot_bits | slot;
        Slot& s = slots_[slot];
        s.id = id;
        s.fn.assign(std::forward<F>(fn));
        push(Entry{when, id});
        ++pending_;
        if (when < next_) next_ = when;
        if (watched_stop_ && when < *watched_stop_) *watched_stop_ = when;
        return id;
    }
    template <class F> EventId after(Ticks delay, F&& fn) { return at(now_ + delay, std::forward<F>(fn)); }

    // Forget a pending event; an id already run or cancelled is ignored.
    void cancel(EventId id)
    {
        std::uint32_t slot = static_cast<std::uint32_t>(id & slot_mask);
        if (id == 0 || slot >= slots_.size() || slots_[slot].id != id) return;
        --pending_;
        EventCallback fn = release(slot); // destroyed last: its captures may cancel other events
        if (heap_.size() > 2 * pending_ + 2) drop_cancelled();
        settle();
    }

    // Move time forward (the core calls this as it executes); never backward.
    void advance_to(Ticks t) { if (t > now_) now_ = t; }

    // Run every event due at or before now, in order, including those the
    // events themselves schedule for now.
    void run_due()
    {
        while (next_ <= now_) {
            EventId id = pop().id; // the front is always a pending event (see settle)
            --pending_;
            EventCallback fn = release(static_cast<std::uint32_t>(id & slot_mask));
            settle();
            fn();
        }
    }

    // Number of pending events.
    std::size_t pending() const { return pending_; }

    // Lower *stop to the time of every event scheduled before it (null: stop
    // watching). The running core keeps the time it may run to there.
    void watch_earlier(Ticks* stop) { watched_stop_ = stop; }

private:
    friend class Cpu8051; // moves now_ forward instruction by instruction, without advance_to's check

    // 24 bits of slot allow 16 M events pending at once; the 40 bits of
    // sequence above them last for 10^12 events.
    static constexpr unsigned slot_bits = 24;
    static constexpr EventId slot_mask = (EventId(1) << slot_bits) - 1;

    struct Entry {
        Ticks when;
        EventId id; // its sequence bits order events due at the same tick
        bool before(const Entry& other) const { return when != other.when ? when < other.when : id < other.id; }
    };
    static constexpr std::uint32_t no_slot = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        EventId id = 0; // 0 while free
        std::uint32_t next_free = no_slot; // the free slots form a list
        EventCallback fn;
    };

    std::uint32_t take_slot()
    {
        if (first_free_ == no_slot) {
            slots_.emplace_back();
            return static_cast<std::uint32_t>(slots_.size() - 1);
        }
        std::uint32_t slot = first_free_;
        first_free_ = slots_[slot].next_free;
        return slot;
    }
    // Frees `slot` and hands back its callable.
    EventCallback release(std::uint32_t slot)
    {
        Slot& s = slots_[slot];
        s.id = 0;
        s.next_free = first_free_;
        first_free_ = slot;
        return std::move(s.fn);
    }
    bool is_pending(const Entry& e) const { return slots_[e.id & slot_mask].id == e.id; }

    // A cancelled event's entry stays in the heap until it reaches the front
    // (cancel is O(1)); settle() drops such entries from the front, so that
    // the front is always pending and next_ its time. When cancelled entries
    // outnumber pending ones, cancel rebuilds the heap without them. (Each
    // pending event has one entry: the heap holds cancelled ones only when
    // it is larger.)
    void settle()
    {
        if (heap_.size() != pending_)
            while (!heap_.empty() && !is_pending(heap_.front())) pop();
        next_ = heap_.empty() ? never : heap_.front().when;
    }
    void drop_cancelled()
    {
        std::erase_if(heap_, [this](const Entry& e) { return !is_pending(e); });
        std::make_heap(heap_.begin(), heap_.end(), after_in_order);
    }
    static bool after_in_order(const Entry& a, const Entry& b) { return b.before(a); }

    void push(Entry entry)
    {
        std::size_t index = heap_.size();
        heap_.push_back(entry);
        while (index > 0) {
            std::size_t parent = (index - 1) / 2;
            if (!entry.before(heap_[parent])) break;
            heap_[index] = heap_[parent];
            index = parent;
        }
        heap_[index] = entry;
    }
    Entry pop()
    {
        Entry top = heap_.front();
        Entry last = heap_.back();
        heap_.pop_back();
        std::size_t size = heap_.size(), index = 0;
        if (size == 0) return top;
        for (;;) {
            std::size_t child = 2 * index + 1;
            if (child >= size) break;
            if (child + 1 < size && heap_[child + 1].before(heap_[child])) ++child;
            if (!heap_[child].before(last)) break;
            heap_[index] = heap_[child];
            index = child;
        }
        heap_[index] = last;
        return top;
    }

    std::vector<Entry> heap_;
    std::vector<Slot> slots_;
    std::uint32_t first_free_ = no_slot;
    std::size_t pending_ = 0;
    Ticks now_ = 0;
    Ticks next_ = never;
    EventId next_sequence_ = 1;
    Ticks* watched_stop_ = nullptr;
};

} // namespace sim
