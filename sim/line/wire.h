// One signal line of the board's world: the board's TXD or RXD, or a wire of
// a far end.
//
// A wire holds a logic level (idle high, as a serial line rests at mark) and
// the time of each change. Whoever drives it calls drive(); listeners (the
// receiver at the other end, a loopback plug, a test's recorder) are told of
// every change as it happens, and last_change() gives its exact time (an
// event the core serves an instruction late still dates its edge right).
// A listener is a function and a context pointer (the UART halves and the
// loopback plug, heard on every edge) or any callable (tests, tools).
//
// A history of recent changes lets a receiver decide a frame's bits from
// their sample times without an event per sample. The level at time t is the
// level after every change dated at or before t, so a sample at a tick sees
// the changes at that very tick. The history is a ring of at least 64
// changes; a history reader (a receiver with a frame in flight) marks the
// time it still needs, and the ring grows rather than drop a change from then
// on, up to 2^18 changes (4 MiB): enough for the slowest frame the chip can
// receive (0.9 s at 11.4 bps) against a line toggling 280,000 times a second,
// and a bound for a frame stalled by a stopped clock while the line runs on.
#pragma once

#include "sim/core/scheduler.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace sim {

class Wire {
public:
    using Listener = std::function<void(bool level)>;
    using Notify = void (*)(void* context, bool level);

    explicit Wire(Scheduler& scheduler, bool idle_level = true);

    bool level() const { return level_; }
    // Where the level lives, for a reader that looks at it without a call.
    const bool* level_location() const { return &level_; }
    // The time of the latest change (0 when the wire never changed).
    Ticks last_change() const { return changed_at_; }
    // The level at time `t`, from the history; a time older than the history
    // returns the oldest level known.
    bool level_at(Ticks t) const;
    // The levels at `times` (ascending, at most 32 of them): bit i is the
    // level at times[i].
    std::uint32_t levels_at(std::span<const Ticks> times) const;
    // Changes seen so far.
    std::uint64_t edges() const { return edges_; }

    // Set the level now; listeners hear of a change, not of a repeat.
    void drive(bool level) { drive_at(level, scheduler_.now()); }
    // Set the level as from time `at`, no later than now and no earlier than
    // the last change: an event that runs after its time (the core finishes
    // the instruction under way first) still puts its edge where it belongs.
    void drive_at(bool level, Ticks at)   // inline: every edge of the line comes here
    {
        if (level == level_) return;
        level_ = level;
        changed_at_ = at > changed_at_ ? at : changed_at_;
        ++edges_;
        record(changed_at_, level);
        // A listener may add or remove listeners: index, and skip the removed.
        for (std::size_t i = 0; i < listeners_.size(); ++i)
            if (Notify notify = listeners_[i].notify) notify(listeners_[i].context, level);
    }

    // Register a listener; the id removes it again.
    std::size_t listen(Listener listener);
    // Register `notify`, called with `context` on every change.
    std::size_t listen(Notify notify, void* context);
    void unlisten(std::size_t id);

    // A reader of the history, which keeps_history_from() the times it needs.
    std::size_t add_history_reader();
    // Keep every change from time `from` on for `reader` (`never`: none).
    void keep_history_from(std::size_t reader, Ticks from);

    Scheduler& scheduler() { return scheduler_; }

private:
    struct Change {
        Ticks at;
        bool level;   // from `at` on
    };
    static constexpr std::size_t initial_history = 64;      // powers of two
    static constexpr std::size_t longest_history = 1 << 18;

    struct ListenerEntry {
        std::size_t id;
        Notify notify;                 // null once removed
        void* context;
        std::unique_ptr<Listener> owned; // a callable registered as such
    };

    const Change& change(std::size_t i) const { return history_[(first_ + i) & mask_]; }
    // Index of the first change dated after `t`.
    std::size_t first_change_after(Ticks t) const;
    void record(Ticks at, bool level)
    {
        if (count_ == mask_ + 1) {
            // Full (as it mostly is): the newest change takes the oldest
            // one's place, unless a reader still needs that one and the
            // ring may grow.
            Change& oldest = history_[first_];
            if (oldest.at < kept_from_earliest_ || count_ == longest_history) {
                oldest_level_ = oldest.level;
                oldest = Change{at, level};
                first_ = (first_ + 1) & mask_;
                return;
            }
            grow_history();
        }
        history_[(first_ + count_) & mask_] = Change{at, level};
        ++count_;
    }
    void grow_history();

    Scheduler& scheduler_;
    bool level_;
    bool oldest_level_;           // the level before the oldest change kept
    Ticks changed_at_ = 0;
    std::uint64_t edges_ = 0;
    std::vector<Change> history_; // a ring: `count_` changes from `first_`
    std::size_t mask_ = initial_history - 1;   // history_.size() - 1
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::vector<Ticks> kept_from_;   // per history reader
    Ticks kept_from_earliest_ = never;
    std::vector<ListenerEntry> listeners_;
    std::size_t next_listener_id_ = 1;
};

} // namespace sim
