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
// A sample at a tick sees every change of the line dated at or before that
// tick, whatever order the events of that tick run in. So a glitch's frame
// ends at its start bit's vote tick, a change at that tick counting for the
// vote, and a falling edge after that tick starts the next frame; likewise
// for the stop bit's vote.
#pragma once

#include "sim/core/scheduler.h"
#include "sim/line/sample_clock.h"
#include "sim/line/wire.h"

#include <array>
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
    // A frame is in flight: past its start edge and, once its start bit's
    // vote tick has passed, not a glitch.
    bool receiving() const;

    // The clock's timing changed: move the pending vote to its new time.
    void clock_changed();

private:
    static constexpr int bits = 10;                 // start, 8 data, stop
    static constexpr int samples = 3 * bits;

    // The line's listener: `receiver` heard a change to `level`.
    static void on_edge(void* receiver, bool level);
    void begin_frame(Ticks edge);
    void end_frame();
    void schedule_stop_vote();
    void stop_vote();
    void decide();
    // The tick of sample `i`: ticks 7, 8 and 9 of bit i / 3.
    std::uint64_t sample_tick(int i) const { return start_tick_ + sample_offsets[i]; }
    static constexpr std::array<std::uint8_t, samples> sample_offsets = [] {
        std::array<std::uint8_t, samples> offsets{};
        for (int i = 0; i < samples; ++i) offsets[i] = static_cast<std::uint8_t>(16 * (i / 3) + 7 + i % 3);
        return offsets;
    }();
    // Note the times of the sample ticks up to tick `through`, all past.
    void note_sample_times(std::uint64_t through) const;
    // Steady clock: fold the change just heard into `levels_`.
    void note_change(bool level);
    // Leave the steady case, noting the times of the sample ticks past
    // (through `through`) as the steady clock gave them.
    void leave_steady(std::uint64_t through);
    // Samples whose tick offset is below k, for k up to the stop bit's vote.
    static constexpr std::array<std::uint8_t, 16 * (bits - 1) + 10> samples_before = [] {
        std::array<std::uint8_t, 16 * (bits - 1) + 10> counts{};
        for (std::size_t k = 0; k < counts.size(); ++k)
            for (int i = 0; i < samples; ++i) counts[k] += sample_offsets[i] < k;
        return counts;
    }();
    // The start bit's vote, its ticks all past: low, a real start bit.
    bool start_bit_low() const;

    Scheduler& scheduler_;
    Wire& line_;
    const SampleClock& clock_;
    FrameHandler on_frame_;
    std::size_t listener_;
    std::size_t history_reader_;
    bool enabled_ = false;
    bool in_frame_ = false;        // past a start edge, until the frame is decided
    bool start_confirmed_ = false; // the start bit's vote was low
    std::uint64_t start_tick_ = 0; // the tick that saw the start edge
    Ticks start_vote_time_ = 0;    // the start bit's third sample
    Ticks stop_vote_time_ = 0;     // the stop bit's third sample
    Ticks period_ = 0;             // the clock's steady period since the frame began; 0: not steady
    Ticks start_time_ = 0;         // steady: the time of the start tick
    std::uint32_t levels_ = 0;     // steady: bit i the line's level at sample i
    std::uint64_t edges_heard_ = 0; // steady: the line's edges() as last heard
    mutable std::array<Ticks, samples> sample_times_{};
    mutable int sample_times_known_ = 0;
    Scheduler::EventId pending_ = 0;
};

} // namespace sim
