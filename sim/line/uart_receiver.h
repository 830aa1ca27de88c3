// The receiving half of a UART, deciding frames from the edges of a wire.
//
// Shared by the chip's serial port and every far end, so that both sides of
// the line decide bits the same way and a rate mismatch beyond what a UART
// tolerates gives garbage or nothing, as on a real line. While enabled and
// idle it waits for a falling edge; the first sample tick that sees the line
// low starts the frame (tick 0). Each bit is decided by the majority of three
// samples on ticks 7, 8 and 9 of its sixteen, as the chip's receiver does: a
// start bit that is not low by that vote is dropped as a glitch, and the
// frame ends at the stop bit's vote (9.56 bit times after the edge), when
// the data bits and the stop bit are handed to the owner. The receiver then
// waits for the next falling edge.
//
// One event per bit while a frame is in flight, none while idle: the event
// falls on the third sample tick and reads the two earlier samples from the
// wire's history.
#pragma once

#include "sim/core/scheduler.h"
#include "sim/line/sample_clock.h"
#include "sim/line/wire.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim {

class UartReceiver {
public:
    // `data` holds the 8 data bits, LSB first on the line; `stop_bit` is the
    // level voted for the stop bit (false is a framing error).
    using FrameHandler = std::function<void(std::uint8_t data, bool stop_bit)>;

    UartReceiver(Scheduler& scheduler, Wire& line, const SampleClock& clock, FrameHandler on_frame);
    ~UartReceiver();
    UartReceiver(const UartReceiver&) = delete;
    UartReceiver& operator=(const UartReceiver&) = delete;

    // Switch reception on or off; off drops a frame in flight.
    void enable(bool on);
    bool enabled() const { return enabled_; }
    bool receiving() const { return bit_ >= 0; }

    // The clock's timing changed: move the pending sample to its new time.
    void clock_changed();

private:
    void on_edge(bool level);
    void schedule_vote();
    void vote();
    void stop();

    Scheduler& scheduler_;
    Wire& line_;
    const SampleClock& clock_;
    FrameHandler on_frame_;
    std::size_t listener_;
    bool enabled_ = false;
    int bit_ = -1;                 // bit in flight: 0 start, 1-8 data, 9 stop; -1 idle
    std::uint64_t start_tick_ = 0; // the tick that saw the start edge
    std::uint8_t data_ = 0;
    Scheduler::EventId pending_ = 0;
};

} // namespace sim
