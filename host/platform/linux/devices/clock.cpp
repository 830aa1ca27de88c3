// Paced time: the emulated world runs no faster than the wall clock.
#include "clock.h"

#include <algorithm>
#include <thread>

namespace platform {

PacedClock::PacedClock(std::unique_ptr<Clock> inner)
    : inner_(std::move(inner)), start_(std::chrono::steady_clock::now())
{
}

void PacedClock::advance(Nanoseconds duration)
{
    // Run the inner world in slices of at most 1 ms, each followed by a wait
    // for real time to reach it, so that a long Sleep keeps the world moving.
    const Nanoseconds slice = std::chrono::milliseconds(1);
    while (duration > Nanoseconds{0}) {
        Nanoseconds step = std::min(duration, slice);
        inner_->advance(step);
        duration -= step;
        auto due = start_ + inner_->now();
        if (due - std::chrono::steady_clock::now() > slice)
            std::this_thread::sleep_until(due);
    }
}

}  // namespace platform
