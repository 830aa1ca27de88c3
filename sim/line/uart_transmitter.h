// The sending half of a UART, putting frames on a wire.
//
// A frame is a start bit (low), 8 data bits LSB first and a stop bit (high),
// each sixteen ticks of the sample clock long. A byte handed over starts at
// the next rollover of the clock's divide-by-16 counter (the next tick number
// divisible by 16), so the start bit begins up to one bit time later, as on
// the chip. The owner hears when the stop bit begins: that is when the
// chip sets TI, one bit time before the line is idle, and a byte handed over
// then follows the frame back to back. A byte handed over while a frame is
// still in its start or data bits cuts that frame at the next rollover.
// A bit's edge lies where the clock puts it, a reconfiguration of the clock
// moving the edges still to come.
#pragma once

#include "sim/core/scheduler.h"
#include "sim/line/sample_clock.h"
#include "sim/line/wire.h"

#include <cstdint>
#include <functional>

namespace sim {

class UartTransmitter {
public:
    UartTransmitter(Scheduler& scheduler, Wire& line, const SampleClock& clock, std::function<void()> on_stop_bit);
    ~UartTransmitter();
    UartTransmitter(const UartTransmitter&) = delete;
    UartTransmitter& operator=(const UartTransmitter&) = delete;

    // Send `byte` from the next rollover of the divide-by-16 counter.
    void send(std::uint8_t byte);
    // A frame is on the line (its stop bit included).
    bool busy() const;

    // The clock's timing changed: move the pending bit edge to its new time.
    void clock_changed();
    // Drop the frame in flight and leave the line idle (high).
    void stop();

private:
    // The first bit from `from` on that changes the line from `level`, or
    // the stop bit if none does.
    int next_event_bit(int from, bool level) const;
    // Take the clock's timing from the tick of bit `bit_` on.
    void anchor_on_next_bit();
    void schedule_bit();
    void put_bit();

    Scheduler& scheduler_;
    Wire& line_;
    const SampleClock& clock_;
    std::function<void()> on_stop_bit_;
    int bit_ = -1;                 // next bit to put: 0 start, 1-8 data, 9 stop; -1 idle
    std::uint64_t start_tick_ = 0; // the rollover on which the start bit begins
    std::uint16_t frame_ = 0;      // the frame's ten levels, bit 0 (start) first
    Scheduler::EventId pending_ = 0;
    Ticks pending_time_ = 0;
    std::uint64_t anchor_tick_ = 0; // a tick of the frame, and its time, from which
    Ticks anchor_time_ = 0;         // the bits follow at multiples of `period_`
    Ticks period_ = 0;              // 0: not steady, ask the clock for each bit
};

} // namespace sim
