// One signal line of the board's world: the board's TXD or RXD, or a wire of
// a far end.
//
// A wire holds a logic level (idle high, as a serial line rests at mark) and
// the time of each change. Whoever drives it calls drive(); listeners (the
// receiver at the other end, a loopback plug, a test's recorder) are told of
// every change as it happens, and last_change() gives its exact time (an
// event the core serves an instruction late still dates its edge right). A
// short history of recent changes lets a receiver that decides a bit from
// several samples look up the level a moment ago without an event per sample.
#pragma once

#include "sim/core/scheduler.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace sim {

class Wire {
public:
    using Listener = std::function<void(bool level)>;

    explicit Wire(Scheduler& scheduler, bool idle_level = true);

    bool level() const { return level_; }
    // The time of the latest change (0 when the wire never changed).
    Ticks last_change() const { return changed_at_; }
    // The level at time `t`, from the recent history; a time older than the
    // history returns the oldest level known.
    bool level_at(Ticks t) const;
    // Changes seen so far.
    std::uint64_t edges() const { return edges_; }

    // Set the level now; listeners hear of a change, not of a repeat.
    void drive(bool level) { drive_at(level, scheduler_.now()); }
    // Set the level as from time `at`, no later than now and no earlier than
    // the last change: an event that runs after its time (the core finishes
    // the instruction under way first) still puts its edge where it belongs.
    void drive_at(bool level, Ticks at);

    // Register a listener; the id removes it again.
    std::size_t listen(Listener listener);
    void unlisten(std::size_t id);

    Scheduler& scheduler() { return scheduler_; }

private:
    static constexpr std::size_t history_length = 64;

    Scheduler& scheduler_;
    bool level_;
    bool oldest_level_;
    Ticks changed_at_ = 0;
    std::uint64_t edges_ = 0;
    std::deque<std::pair<Ticks, bool>> history_;   // (time, level from then on)
    std::vector<std::pair<std::size_t, Listener>> listeners_;
    std::size_t next_listener_id_ = 1;
};

} // namespace sim
