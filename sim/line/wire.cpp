#include "sim/line/wire.h"

#include <algorithm>

namespace sim {

Wire::Wire(Scheduler& scheduler, bool idle_level)
    : scheduler_(scheduler), level_(idle_level), oldest_level_(idle_level)
{
}

bool Wire::level_at(Ticks t) const
{
    for (auto it = history_.rbegin(); it != history_.rend(); ++it)
        if (it->first <= t) return it->second;
    return oldest_level_;
}

void Wire::drive_at(bool level, Ticks at)
{
    if (level == level_) return;
    level_ = level;
    changed_at_ = std::max(at, changed_at_);
    ++edges_;
    if (history_.size() == history_length) {
        oldest_level_ = history_.front().second;
        history_.pop_front();
    }
    history_.emplace_back(changed_at_, level);
    // A listener may add or remove listeners: index, and skip the removed.
    for (std::size_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i].second) listeners_[i].second(level);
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
