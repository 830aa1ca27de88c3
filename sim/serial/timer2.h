// Timer 2 of the chip: a 16-bit up-counter with auto-reload, and the baud
// generator of serial port 0.
//
// The count is not stepped: it is worked out from emulated time when read.
// The timer keeps the stretch of time since its last reconfiguration (a
// write to T2CON, RCAP2L/H, TL2 or TH2) as a segment: the time and count at
// its start, the reload value and the clock. In baud mode (T2CON RCLK or
// TCLK set) it counts every 2 ticks of 24 MHz; otherwise every 12 (CLK24/12;
// the CKCON T2M divider and the T2 pin counter mode are not modelled, since
// nothing here uses them). At each rollover from 0xFFFF it reloads from RCAP2
// as it stands then, so a new RCAP2 takes effect at the next rollover, and
// with the capture bit (CP/RL2) set it wraps to 0 instead.
//
// The overflows are the serial port's sample ticks (16 per bit: baud =
// 750000 / (0x10000 - RCAP2)). A few old segments are kept so that the times
// of ticks just past stay exact across a reconfiguration. The newest
// segment also keeps the time of its first overflow and the length of its
// period in 24 MHz ticks, so that the serial port's questions about the
// present (the time of a tick to come, the ticks so far) cost a multiply or
// a division and no walk through the segments.
//
// TF2 is set by a rollover only outside baud mode, by an event at that
// rollover, and only while TF2 is clear: no events while idle in baud mode.
// EXF2 changes only by software (the T2EX pin is not modelled).
#pragma once

#include "sim/core/scheduler.h"
#include "sim/line/sample_clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <span>

namespace sim {

class Timer2 final : public SampleClock {
public:
    static constexpr std::uint8_t T2CON = 0xC8, RCAP2L = 0xCA, RCAP2H = 0xCB, TL2 = 0xCC, TH2 = 0xCD;
    // T2CON bits.
    static constexpr std::uint8_t TF2 = 0x80, EXF2 = 0x40, RCLK = 0x20, TCLK = 0x10, TR2 = 0x04, CP_RL2 = 0x01,
                                  C_T2 = 0x02;

    // `on_clock_change` runs after every reconfiguration (the serial port
    // moves its pending bit events); `on_irq_line` gets TF2 || EXF2.
    Timer2(Scheduler& scheduler, std::function<void()> on_clock_change, std::function<void(bool)> on_irq_line);
    ~Timer2();

    std::uint8_t read(std::uint8_t sfr) const;
    void write(std::uint8_t sfr, std::uint8_t value);

    std::uint8_t t2con() const { return t2con_; }
    std::uint16_t reload() const { return reload_; }
    std::uint16_t count() const;
    bool baud_mode() const { return t2con_ & (RCLK | TCLK); }

    // Sample ticks = overflows (in every mode; the serial port uses them only
    // in baud mode).
    std::uint64_t ticks_through(Ticks t) const override
    {
        if (t < now_.start) return ticks_through_past(t);
        if (now_.period == 0 || t < now_.first_overflow) return now_.overflows;
        return now_.overflows + 1 + (t - now_.first_overflow) / now_.period;
    }
    Ticks time_of_tick(std::uint64_t n) const override
    {
        return n <= now_.overflows ? time_of_past_tick(n) : now_.time_of(n);
    }
    // From the first tick of the newest segment on, the ticks are one period apart.
    Ticks steady_period(std::uint64_t n) const override { return n > now_.overflows ? now_.period : 0; }
    void times_of_ticks(std::span<const std::uint64_t> ticks, std::span<Ticks> times) const override
    {
        const Present present = now_;   // a copy: the stores to `times` cannot change it
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            std::uint64_t n = ticks[i];
            times[i] = n <= present.overflows ? time_of_past_tick(n) : present.time_of(n);
        }
    }

private:
    struct Segment {
        Ticks start;                 // a count boundary
        std::uint16_t count;         // the count at `start`
        std::uint64_t overflows;     // overflows before `start`
        std::uint16_t reload;        // loaded at each rollover
        Ticks ticks_per_count;       // 0: stopped
    };
    struct Position { std::uint16_t count; std::uint64_t overflows; Ticks boundary; };
    // The newest segment in 24 MHz ticks.
    struct Present {
        Ticks start;                 // as the segment's
        std::uint64_t overflows;     // overflows before `start`
        Ticks first_overflow;        // the time of overflow `overflows` + 1
        Ticks period;                // between overflows from then on; 0: stopped
        // The time of overflow n, one of this segment's (n > overflows).
        Ticks time_of(std::uint64_t n) const { return period == 0 ? never : first_overflow + (n - overflows - 1) * period; }
    };

    static Position position(const Segment& s, Ticks t);
    const Segment& segment_at(Ticks t) const;
    std::uint64_t ticks_through_past(Ticks t) const;
    Ticks time_of_past_tick(std::uint64_t n) const;
    void begin_segment(std::uint16_t count);
    void schedule_tf2();
    void update_irq();

    Scheduler& scheduler_;
    std::function<void()> on_clock_change_;
    std::function<void(bool)> on_irq_line_;
    std::uint8_t t2con_ = 0;
    std::uint16_t reload_ = 0;
    std::deque<Segment> segments_;
    Present now_{};
    Scheduler::EventId tf2_event_ = 0;
};

} // namespace sim
