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
    const std::size_t mask = history_.size() - 1, first = first_, count = count_;
    std::size_t i = first_change_after(times[0]);
    bool level = i > 0 ? ring[(first + i - 1) & mask].level : oldest_level_;
    Ticks next_change = i < count ? ring[(first + i) & mask].at : never;
    std::uint32_t levels = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
        while (next_change <= times[k]) {
            level = ring[(first + i) & mask].level;
            next_change = ++i < count ? ring[(first + i) & mask].at : never;
        }
        levels |= std::uint32_t(level) << k;
    }
    return levels;
}

void Wire::drive_at(bool level, Ticks at)
{
    if (level == level_) return;
    level_ = level;
    changed_at_ = std::max(at, changed_at_);
    ++edges_;
    record(changed_at_, level);
    // A listener may add or remove listeners: index, and skip the removed.
    for (std::size_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i].second) listeners_[i].second(level);
}

void Wire::record(Ticks at, bool level)
{
    if (count_ == history_.size()) {
        const Change& oldest = change(0);
        if (oldest.at >= kept_from_earliest_ && history_.size() < longest_history) {
            grow_history();
        } else {
            oldest_level_ = oldest.level;
            first_ = (first_ + 1) & (history_.size() - 1);
            --count_;
        }
    }
    history_[(first_ + count_) & (history_.size() - 1)] = Change{at, level};
    ++count_;
}

void Wire::grow_history()
{
    std::vector<Change> bigger(2 * history_.size());
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = change(i);
    history_ = std::move(bigger);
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
    kept_from_earliest_ = *std::min_element(kept_from_.begin(), kept_from_.end());
}

std::size_t Wire::listen(Listener listener)
{
    std::erase_if(listeners_, [](const auto& entry) { return !entry.second; });
    std::size_t id = next_listener_id_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void Wire::unlisten(std::size_t id)
{
    // Removal only empties the entry, so that a change being announced
    // walks an unchanged list; listen() drops the empty entries.
    for (auto& entry : listeners_)
        if (entry.first == id) entry.second = nullptr;
}

} // namespace sim
