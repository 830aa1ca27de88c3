// Running the world's events without a processor: for far ends and tests
// that drive the line and the chip's peripherals directly.
#pragma once

#include "sim/core/scheduler.h"

namespace sim {

// Run every event due up to `limit`, in order; time ends at `limit`.
inline void run_events_until(Scheduler& scheduler, Ticks limit)
{
    while (scheduler.next_event_time() <= limit) {
        scheduler.advance_to(scheduler.next_event_time());
        scheduler.run_due();
    }
    scheduler.advance_to(limit);
}

} // namespace sim
