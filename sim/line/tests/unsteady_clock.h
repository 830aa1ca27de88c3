// A clock for tests that times its ticks as another does but promises no
// steady period, so that a receiver on it decides every frame from the wire's
// history and a transmitter asks it for every bit's time: the reference
// against which the steady-period fast paths are checked.
#pragma once

#include "sim/line/sample_clock.h"

namespace sim {

struct UnsteadyClock final : SampleClock {
    const SampleClock& inner;
    explicit UnsteadyClock(const SampleClock& c) : inner(c) {}
    std::uint64_t ticks_through(Ticks t) const override { return inner.ticks_through(t); }
    Ticks time_of_tick(std::uint64_t n) const override { return inner.time_of_tick(n); }
};

} // namespace sim
