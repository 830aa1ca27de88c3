// The 8051 core: SFR routing, the interrupt system and the run loop. The
// bursts the run loop runs are in cpu8051_burst.h, each of their variants
// compiled in a unit of its own (see CMakeLists.txt).
#include "sim/core/cpu8051.h"

#include "sim/core/sfr_map.h"

#include <bit>

namespace sim {

Cpu8051::Cpu8051(Scheduler& scheduler, std::uint8_t* memory, Hooks& hooks)
    : scheduler_(scheduler), memory_(memory), hooks_(hooks)
{
    plain_page_.fill(true);
    reset();
}

void Cpu8051::map_xdata_page(std::uint8_t page, bool plain_ram) { plain_page_[page] = plain_ram; }

// Every SFR the core owns; the rest go to the hooks. Plain ones are stored as
// written; PSW reads with P computed from A; the others have side effects
// when written.
const std::array<std::uint8_t, 128> Cpu8051::sfr_kinds = [] {
    std::array<std::uint8_t, 128> kinds{};
    for (std::uint8_t addr : {sfr::acc, sfr::b, sfr::sp, sfr::dpl, sfr::dph, sfr::dpl1, sfr::dph1, sfr::tmod,
                              sfr::tl0, sfr::tl1, sfr::th0, sfr::th1, sfr::ckcon, sfr::mpage})
        kinds[addr - 0x80] = plain;
    kinds[sfr::psw - 0x80] = parity_read;
    for (std::uint8_t addr : {sfr::dps, sfr::pcon, sfr::tcon, sfr::exif, sfr::eicon, sfr::ie, sfr::ip, sfr::eie, sfr::eip})
        kinds[addr - 0x80] = side_effect;
    return kinds;
}();

void Cpu8051::reset()
{
    set_pc(0);
    sfr_.fill(0);
    sp() = 7;
    ckcon() = 0x01;
    levels_in_progress_ = 0;
    irq_check_ = true;
    attention();
    irq_block_ = false;
    stopped_at_breakpoint_ = -1;
}

bool Cpu8051::owns_sfr(std::uint8_t addr) { return addr >= 0x80 && sfr_kinds[addr - 0x80] != foreign; }

std::uint8_t Cpu8051::sfr(std::uint8_t addr) const
{
    if (!owns_sfr(addr)) return 0xFF;
    return addr == sfr::psw ? psw_with_parity() : sfr_[addr - 0x80];
}

void Cpu8051::set_sfr(std::uint8_t addr, std::uint8_t value) { write_sfr(addr, value); }

void Cpu8051::write_special_sfr(std::uint8_t addr, std::uint8_t v)
{
    switch (addr) {
    case sfr::psw: psw() = v & 0xFE; break; // P follows A
    case sfr::dps: dps() = v & 0x01; break; // only SEL is implemented
    case sfr::pcon: pcon() = v; attention(); break;
    case sfr::tcon: tcon() = v; interrupt_state_changed(); break;
    case sfr::exif: exif() = v; interrupt_state_changed(); break;
    case sfr::eicon: eicon() = v; interrupt_state_changed(); break;
    case sfr::ie: ie() = v; irq_block_ = true; interrupt_state_changed(); break;
    case sfr::ip: ip() = v; irq_block_ = true; interrupt_state_changed(); break;
    case sfr::eie: eie() = v; irq_block_ = true; interrupt_state_changed(); break;
    case sfr::eip: eip() = v; irq_block_ = true; interrupt_state_changed(); break;
    default: hooks_.sfr_write(addr, v); break;
    }
}

void Cpu8051::set_irq_line(Irq source, bool level)
{
    bool* line = source == Irq::serial0 ? &serial0_line_ : source == Irq::timer2 ? &timer2_line_ : nullptr;
    if (!line) {
        if (level) raise(source);
        return;
    }
    if (*line == level) return; // no change: the running burst goes on
    *line = level;
    // Only a rising level with its enable bit (ES, ET2) and EA set can bring
    // an interrupt; a write to IE looks at the lines again when it sets them.
    std::uint8_t enable = source == Irq::serial0 ? 0x10 : 0x20;
    if (level && (ie() & 0x80) && (ie() & enable)) interrupt_state_changed();
}

void Cpu8051::raise(Irq source)
{
    switch (source) {
    case Irq::int0: tcon() |= 0x02; break;
    case Irq::timer0: tcon() |= 0x20; break;
    case Irq::int1: tcon() |= 0x08; break;
    case Irq::timer1: tcon() |= 0x80; break;
    case Irq::serial0: serial0_line_ = true; break;
    case Irq::timer2: timer2_line_ = true; break;
    case Irq::resume: eicon() |= 0x10; break;
    case Irq::usb: exif() |= 0x10; break;
    }
    interrupt_state_changed();
}

namespace {

// The sources below the resume interrupt, in their natural priority order.
struct Source {
    std::uint16_t vector;
};
constexpr Source sources[7] = {{0x03}, {0x0B}, {0x13}, {0x1B}, {0x23}, {0x2B}, {0x43}};

} // namespace

bool Cpu8051::take_interrupt()
{
    if (!(ie() & 0x80)) return false;
    int level;
    std::uint16_t vector;
    if ((eicon() & 0x30) == 0x30 && levels_in_progress_ < 4) {
        level = 2;
        vector = 0x33;
    } else {
        // Bit i of `requests` is source i of `sources`.
        unsigned requests = (tcon() >> 1 & 1) | (tcon() >> 4 & 2) | (tcon() >> 1 & 4) | (tcon() >> 4 & 8)
                            | (serial0_line_ ? 16u : 0u) | (timer2_line_ ? 32u : 0u) | (exif() & 0x10 ? 64u : 0u);
        unsigned enabled = requests & ((ie() & 0x3F) | (eie() & 1) << 6);
        unsigned high = enabled & ((ip() & 0x3F) | (eip() & 1) << 6);
        unsigned chosen;
        if (high && levels_in_progress_ < 2) { chosen = high; level = 1; }
        else if (enabled && levels_in_progress_ == 0) { chosen = enabled; level = 0; }
        else return false;
        int index = std::countr_zero(chosen);
        vector = sources[index].vector;
        switch (index) { // flags the hardware clears as it vectors
        case 0: if (tcon() & 0x01) tcon() &= ~0x02; break;
        case 1: tcon() &= ~0x20; break;
        case 2: if (tcon() & 0x04) tcon() &= ~0x08; break;
        case 3: tcon() &= ~0x80; break;
        default: break;
        }
    }
    pcon() &= ~0x01; // an accepted interrupt ends idle
    push(static_cast<std::uint8_t>(pc_));
    push(static_cast<std::uint8_t>(pc_ >> 8));
    pc_ = vector;
    levels_in_progress_ |= static_cast<std::uint8_t>(1u << level);
    cycles_ += 4; // the hardware LCALL
    scheduler_.advance_to(scheduler_.now() + 4 * ticks_per_cycle_);
    hooks_.on_interrupt_vector(vector);
    return true;
}

std::uint16_t Cpu8051::reti()
{
    std::uint8_t high = pop();
    std::uint8_t low = pop();
    if (levels_in_progress_)
        levels_in_progress_ &= static_cast<std::uint8_t>(~std::bit_floor(levels_in_progress_));
    irq_block_ = true;
    interrupt_state_changed();
    return static_cast<std::uint16_t>(high << 8 | low);
}

void Cpu8051::stop()
{
    stop_requested_ = true;
    attention();
}

void Cpu8051::set_breakpoint(std::uint16_t addr, bool enabled)
{
    std::uint8_t& entry = breakpoints_[addr];
    unsigned users = entry & breakpoint_users;
    if (enabled) {
        if (users == breakpoint_users) return;
        if (entry++ == 0) ++breakpoint_count_;
    } else {
        if (users == 0) return;
        if (--entry == 0) --breakpoint_count_;
    }
    attention();
}

void Cpu8051::set_stop_point(std::uint16_t addr, bool enabled)
{
    std::uint8_t& entry = breakpoints_[addr];
    if (enabled == ((entry & stop_point_bit) != 0)) return;
    if (enabled) {
        if (entry == 0) ++breakpoint_count_;
        entry |= stop_point_bit;
    } else {
        entry &= breakpoint_users;
        if (entry == 0) --breakpoint_count_;
    }
    attention();
}

void Cpu8051::set_movx_page_sfr(std::uint8_t sfr) { movx_page_sfr_ = sfr; }

void Cpu8051::set_clock_doubled(bool doubled)
{
    ticks_per_cycle_ = doubled ? 2 : 4;
    attention(); // a running burst picks up the new cycle length
}

// A burst's time reached burst_stop_. In run_with_events, when that is the
// time of due events (not the limit, and no request for the run loop's
// attention), they run here, as the run loop would run them between two
// bursts, and the burst goes on (true).
[[gnu::noinline]] bool Cpu8051::serve_due_events(Ticks now, std::uint16_t pc)
{
    if (!serving_events_ || burst_stop_ == 0 || now >= serve_limit_) return false;
    pc_ = pc; // as the events would see them between bursts
    scheduler_.now_ = now;
    scheduler_.run_due();
    if (burst_stop_ == 0 || pc_set_) return false; // attention() or set_pc() from an event
    Ticks next = scheduler_.next_event_time();
    burst_stop_ = next < serve_limit_ ? next : serve_limit_;
    return now < burst_stop_;
}

template <unsigned ticks_per_cycle>
std::uint64_t Cpu8051::run_burst(Ticks now, std::uint64_t budget, bool counted)
{
    if (breakpoint_count_)
        return counted ? run_burst<ticks_per_cycle, true, true>(now, budget) : run_burst<ticks_per_cycle, true, false>(now, budget);
    return counted ? run_burst<ticks_per_cycle, false, true>(now, budget) : run_burst<ticks_per_cycle, false, false>(now, budget);
}

std::uint64_t Cpu8051::run_until(Ticks limit, std::uint64_t max_instructions)
{
    std::uint64_t executed = 0;
    int resume_breakpoint = stopped_at_breakpoint_;
    stopped_at_breakpoint_ = -1;
    at_stop_point_ = false;
    stop_requested_ = false;
    Scheduler& scheduler = scheduler_;
    scheduler.watch_earlier(&burst_stop_); // an earlier event ends the burst at its time
    while (executed < max_instructions) {
        Ticks now = scheduler.now();
        Ticks stop_at = scheduler.next_event_time();
        if (limit < stop_at) stop_at = limit;
        if (now >= stop_at) break;
        burst_stop_ = stop_at;
        std::uint64_t budget = max_instructions - executed;
        if (irq_check_ || stop_requested_ || (pcon() & 1) || breakpoint_count_) {
            // Interrupts, idle, breakpoints and stop requests: only looked at
            // while one of them may apply. A stop point comes first: the
            // program reached it before anything else happens there.
            if (breakpoint_count_ && (breakpoints_[pc_] & stop_point_bit) && pc_ != resume_breakpoint) {
                stopped_at_breakpoint_ = pc_;
                at_stop_point_ = true;
                break;
            }
            if (stop_requested_) break;
            if (irq_check_) {
                if (irq_block_) {
                    irq_block_ = false; // one more instruction first; check again after it
                } else {
                    irq_check_ = false;
                    if (take_interrupt()) {
                        irq_check_ = true; // a higher level may still be waiting
                        continue;
                    }
                }
            }
            if (pcon() & 1) { // idle: nothing runs until an interrupt is accepted
                if (irq_check_) continue; // an interrupt was held back one instruction
                if (stop_at != never) scheduler_.advance_to(stop_at);
                break;
            }
            if (irq_check_) budget = 1; // an interrupt held back: look again after one instruction
            if (breakpoint_count_ && (breakpoints_[pc_] & breakpoint_users) && pc_ != resume_breakpoint) {
                hooks_.on_breakpoint(pc_);
                if (stop_requested_) { stopped_at_breakpoint_ = pc_; break; }
            }
            resume_breakpoint = -1;
        }
        // A bound worth counting: a caller's, or one instruction before an
        // interrupt held back is looked at again.
        bool counted = budget < no_instruction_limit / 2;
        executed += ticks_per_cycle_ == 4 ? run_burst<4>(now, budget, counted) : run_burst<2>(now, budget, counted);
    }
    scheduler.watch_earlier(nullptr);
    instructions_ += executed;
    return executed;
}

std::uint64_t Cpu8051::run_with_events(Ticks limit)
{
    serving_events_ = true;
    serve_limit_ = limit;
    std::uint64_t executed = 0;
    for (;;) {
        executed += run_until(limit);
        scheduler_.run_due();
        if (stop_requested_ || scheduler_.now() >= limit) break; // stopped in the burst or by these events
    }
    serving_events_ = false;
    return executed;
}

} // namespace sim
