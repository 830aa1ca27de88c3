// The sample clock of a UART: sixteen ticks per bit.
//
// A UART's transmitter and receiver do all their work on the ticks of a clock
// at sixteen times the bit rate: a frame starts at a rollover of a
// divide-by-16 counter of these ticks, and a receiver samples each bit on
// ticks 7, 8 and 9 after the start edge it saw. The chip's serial port takes
// its ticks from Timer 2's overflows; a far end has a clock of its own at a
// fixed rate. Ticks are numbered 1, 2, ... from the clock's start, so the
// transmit counter rolls over on every tick number divisible by 16.
#pragma once

#include "sim/core/scheduler.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

class SampleClock {
public:
    virtual ~SampleClock() = default;
    // Number of ticks at or before time `t` (t no later than now).
    virtual std::uint64_t ticks_through(Ticks t) const = 0;
    // Time of tick `n`: exact for ticks already past and, for ticks to come,
    // as the clock now runs (`never` while it is stopped).
    virtual Ticks time_of_tick(std::uint64_t n) const = 0;
    // time_of_tick() of each of `ticks`, into `times`: one call for a
    // receiver's samples of a whole frame.
    virtual void times_of_ticks(std::span<const std::uint64_t> ticks, std::span<Ticks> times) const
    {
        for (std::size_t i = 0; i < ticks.size(); ++i) times[i] = time_of_tick(ticks[i]);
    }
    // The clock's steady period from tick `n` on: P such that, as the clock
    // now runs, tick n + k comes at time_of_tick(n) + k * P for every k >= 0;
    // 0 where it promises no such thing (stopped, gated, or not a whole
    // number of 24 MHz ticks apart). The promise holds until the clock
    // changes, which its owner hears of (clock_changed()).
    virtual Ticks steady_period(std::uint64_t) const { return 0; }

    // The first tick at or after time `t` (the tick that sees a change at t).
    std::uint64_t first_tick_at_or_after(Ticks t) const
    {
        std::uint64_t n = ticks_through(t);
        return n > 0 && time_of_tick(n) == t ? n : n + 1;
    }
};

// A free-running clock at 16 x `bits_per_second`, started at `origin`.
class FixedRateClock final : public SampleClock {
public:
    FixedRateClock(Ticks origin, std::uint32_t bits_per_second)
        : origin_(origin), samples_per_second_(16ull * bits_per_second)
    {
    }

    std::uint32_t bits_per_second() const { return static_cast<std::uint32_t>(samples_per_second_ / 16); }

    std::uint64_t ticks_through(Ticks t) const override
    {
        return t <= origin_ ? 0 : (t - origin_) * samples_per_second_ / ticks_per_second;
    }

    Ticks time_of_tick(std::uint64_t n) const override
    {
        // ceil(n / rate): the first clock tick of 24 MHz at or after the ideal time.
        return origin_ + (n * ticks_per_second + samples_per_second_ - 1) / samples_per_second_;
    }
    void times_of_ticks(std::span<const std::uint64_t> ticks, std::span<Ticks> times) const override
    {
        for (std::size_t i = 0; i < ticks.size(); ++i) times[i] = FixedRateClock::time_of_tick(ticks[i]);
    }
    Ticks steady_period(std::uint64_t) const override
    {
        return ticks_per_second % samples_per_second_ == 0 ? ticks_per_second / samples_per_second_ : 0;
    }

private:
    Ticks origin_;
    std::uint64_t samples_per_second_;
};

} // namespace sim
