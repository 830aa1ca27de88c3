/*
 * Answers queries about the line's past from the ring that record() fills, and keeps the history
 * readers and listeners. Both level queries start from first_change_after() and use oldest_level_
 * for times before the oldest kept change. The readers' marks decide whether a full ring
 * overwrites that change or goes through grow_history().
 */
#include "sim/line/wire.h"

#include <algorithm>

namespace sim {

Wire::Wire(Scheduler& scheduler, bool idle_level)
    : scheduler_(scheduler), level_(idle_level), oldest_level_(idle_level), history_(initial_history)
{
}

std::size_t Wire::first_change_after(Ticks t) const
{
    // Readers look at the recent past: walk back from the newest change.
    std::size_t i = count_;
    while (i > 0 && change(i - 1).at > t) --i;
    return i;
}

bool Wire::level_at(Ticks t) const
{
    std::size_t i = first_change_after(t);
    return i > 0 ? change(i - 1).level : oldest_level_;
}

std::uint32_t Wire::levels_at(std::span<const Ticks> times) const
{
    if (times.empty()) return 0;
    const Change* ring = history_.data();
    const std::size_t mask = mask_, first = first_, count = count_;
    std::size_t i = first_change_after(times[0]);
    bool level = i > 0 ? ring[(first + i - 1) & mask].level : oldest_level_;
    Ticks next_change = i < count ? ring[(first + i) & mask].at : never;
    std::uint32_t levels = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
        // A single forward pass serves all samples, hence the ascending order. With the line high,
        // then changes to low at 100 and high at 200, times 90, 100 and 250 give 0b101.
        while (next_change <= times[k]) {
            level = ring[(first + i) & mask].level;
            next_change = ++i < count ? ring[(first + i) & mask].at : never;
        }
        levels |= std::uint32_t(level) << k;
    }
    return levels;
}

void Wire::grow_history()
{
    std::vector<Change> bigger(2 * history_.size());
    // Copying by age unwraps the ring, so the oldest change lands at index 0; doubling keeps the
    // size a power of two, as the mask requires.
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = change(i);
    history_ = std::move(bigger);
    mask_ = history_.size() - 1;
    first_ = 0;
}

std::size_t Wire::add_history_reader()
{
    kept_from_.push_back(never);
    return kept_from_.size() - 1;
}

void Wire::keep_history_from(std::size_t reader, Ticks from)
{
    kept_from_[reader] = from;
    // The neediest reader sets the limit for the whole ring; once all are at `never`, a full ring
    // just overwrites.
    kept_from_earliest_ = *std::min_element(kept_from_.begin(), kept_from_.end());
}

std::size_t Wire::listen(Listener listener)
{
    auto owned = std::make_unique<Listener>(std::move(listener));
    void* context = owned.get();
    // The context is the callable's heap address, which stays valid when listeners_ reallocates.
    std::size_t id = listen([](void* callable, bool level) { (*static_cast<Listener*>(callable))(level); }, context);
    listeners_.back().owned = std::move(owned);
    return id;
}

std::size_t Wire::listen(Notify notify, void* context)
{
    std::erase_if(listeners_, [](const ListenerEntry& entry) { return !entry.notify; });
    std::size_t id = next_listener_id_++;
    listeners_.push_back(ListenerEntry{id, notify, context, nullptr});
    return id;
}

void Wire::unlisten(std::size_t id)
{
    // Removal only empties the entry, so that a change being announced
    // walks an unchanged list; listen() drops the empty entries.
    for (auto& entry : listeners_)
        if (entry.id == id) entry.notify = nullptr;
}

} // namespace sim
