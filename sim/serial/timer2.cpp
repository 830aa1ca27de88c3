#include "sim/serial/timer2.h"

namespace sim {

namespace {
constexpr std::size_t segments_kept = 32;   // a frame in flight looks back through several SET_REPORTs
constexpr Ticks baud_ticks_per_count = 2;    // CLK24 / 2
constexpr Ticks timer_ticks_per_count = 12;  // CLK24 / 12
}

Timer2::Timer2(Scheduler& scheduler, std::function<void()> on_clock_change, std::function<void(bool)> on_irq_line)
    : scheduler_(scheduler), on_clock_change_(std::move(on_clock_change)), on_irq_line_(std::move(on_irq_line))
{
    segments_.push_back(Segment{scheduler_.now(), 0, 0, 0, 0});
    now_ = Present{scheduler_.now(), 0, 0, 0};
}

Timer2::~Timer2()
{
    if (tf2_event_) scheduler_.cancel(tf2_event_);
}

Timer2::Position Timer2::position(const Segment& s, Ticks t)
{
    if (s.ticks_per_count == 0 || t <= s.start) return {s.count, s.overflows, s.start};
    Ticks counts = (t - s.start) / s.ticks_per_count;
    Ticks boundary = s.start + counts * s.ticks_per_count;
    Ticks first = 0x10000 - s.count;
    if (counts < first) return {static_cast<std::uint16_t>(s.count + counts), s.overflows, boundary};
    Ticks period = 0x10000 - s.reload;
    Ticks after_first = counts - first;
    return {static_cast<std::uint16_t>(s.reload + after_first % period), s.overflows + 1 + after_first / period,
            boundary};
}

const Timer2::Segment& Timer2::segment_at(Ticks t) const
{
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it)
        if (it->start <= t) return *it;
    return segments_.front();
}

std::uint16_t Timer2::count() const
{
    return position(segments_.back(), scheduler_.now()).count;
}

std::uint64_t Timer2::ticks_through_past(Ticks t) const
{
    return position(segment_at(t), t).overflows;
}

Ticks Timer2::time_of_past_tick(std::uint64_t n) const
{
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
        if (it->overflows >= n) continue;
        if (it->ticks_per_count == 0) return never;
        Ticks counts = (0x10000 - it->count) + (n - it->overflows - 1) * (0x10000 - it->reload);
        return it->start + counts * it->ticks_per_count;
    }
    return segments_.front().start;   // older than the history kept
}

std::uint8_t Timer2::read(std::uint8_t sfr) const
{
    switch (sfr) {
    case T2CON: return t2con_;
    case RCAP2L: return reload_ & 0xFF;
    case RCAP2H: return reload_ >> 8;
    case TL2: return count() & 0xFF;
    case TH2: return count() >> 8;
    default: return 0xFF;
    }
}

void Timer2::write(std::uint8_t sfr, std::uint8_t value)
{
    std::uint16_t count_now = count();
    switch (sfr) {
    case T2CON: t2con_ = value; break;
    case RCAP2L: reload_ = (reload_ & 0xFF00) | value; break;
    case RCAP2H: reload_ = static_cast<std::uint16_t>((reload_ & 0x00FF) | value << 8); break;
    case TL2: count_now = (count_now & 0xFF00) | value; break;
    case TH2: count_now = static_cast<std::uint16_t>((count_now & 0x00FF) | value << 8); break;
    default: return;
    }
    begin_segment(count_now);
    schedule_tf2();
    update_irq();
    on_clock_change_();
}

void Timer2::begin_segment(std::uint16_t count)
{
    const Segment& last = segments_.back();
    Position now = position(last, scheduler_.now());
    Segment next;
    // A running timer keeps the phase of its count; a stopped one starts now.
    next.start = last.ticks_per_count ? now.boundary : scheduler_.now();
    next.count = count;
    next.overflows = now.overflows;
    // Baud mode always reloads; in timer mode CP/RL2 selects capture, which wraps to 0.
    next.reload = baud_mode() || !(t2con_ & CP_RL2) ? reload_ : 0;
    bool counting = (t2con_ & TR2) && (baud_mode() || !(t2con_ & C_T2));
    next.ticks_per_count = !counting ? 0 : baud_mode() ? baud_ticks_per_count : timer_ticks_per_count;
    if (segments_.size() == segments_kept) segments_.pop_front();
    segments_.push_back(next);
    now_.start = next.start;
    now_.overflows = next.overflows;
    now_.first_overflow = next.start + (0x10000 - next.count) * next.ticks_per_count;
    now_.period = (0x10000 - next.reload) * next.ticks_per_count;
}

void Timer2::schedule_tf2()
{
    if (tf2_event_) scheduler_.cancel(tf2_event_);
    tf2_event_ = 0;
    if (baud_mode() || (t2con_ & TF2)) return;
    Ticks when = time_of_tick(ticks_through(scheduler_.now()) + 1);
    if (when == never) return;
    tf2_event_ = scheduler_.at(when, [this] {
        tf2_event_ = 0;
        t2con_ |= TF2;
        update_irq();
    });
}

void Timer2::update_irq()
{
    on_irq_line_(t2con_ & (TF2 | EXF2));
}

} // namespace sim
