// Emulated time. advance() lets the world run that long: a manual clock just
// counts, an emulated board runs its emulator, the paced clock also waits for
// the wall clock to catch up.
#pragma once

#include <chrono>
#include <memory>

#include "platform_types.h"

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Emulated time since the world began.
    virtual Nanoseconds now() const = 0;
    // Let the world run for duration (>= 0).
    virtual void advance(Nanoseconds duration) = 0;
};

// A clock that only counts: the tests' clock.
class ManualClock : public Clock {
public:
    Nanoseconds now() const override { return now_; }
    void advance(Nanoseconds duration) override { now_ += duration; }

private:
    Nanoseconds now_{0};
};

// Paces another clock to the wall clock: emulated time never runs ahead of
// real time by more than a millisecond (the main job's clock).
class PacedClock : public Clock {
public:
    explicit PacedClock(std::unique_ptr<Clock> inner);
    Nanoseconds now() const override { return inner_->now(); }
    void advance(Nanoseconds duration) override;

private:
    std::unique_ptr<Clock> inner_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace platform
