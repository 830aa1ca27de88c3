// The 8051 core: SFR routing, the interrupt system and the run loop. The
// instruction handlers are instantiated per opcode from the opcode table in
// cpu8051_execute.h.
#include "sim/core/cpu8051.h"

#include "sim/core/cpu8051_execute.h"
#include "sim/core/sfr_map.h"

#include <bit>

namespace sim {

const std::array<Cpu8051::Handler, 256> Cpu8051::handlers =
    Cpu8051::make_handlers(std::make_index_sequence<256>{});

Cpu8051::Cpu8051(Scheduler& scheduler, std::uint8_t* memory, Hooks& hooks)
    : scheduler_(scheduler), memory_(memory), hooks_(hooks)
{
    plain_page_.fill(true);
    reset();
}

void Cpu8051::map_xdata_page(std::uint8_t page, bool plain_ram) { plain_page_[page] = plain_ram; }

void Cpu8051::reset()
{
    pc_ = 0;
    acc_ = b_ = psw_ = 0;
    sp_ = 7;
    dptr_[0] = dptr_[1] = 0;
    dps_ = pcon_ = mpage_ = 0;
    ckcon_ = 0x01;
    tcon_ = tmod_ = tl0_ = th0_ = tl1_ = th1_ = 0;
    ie_ = ip_ = eie_ = eip_ = exif_ = eicon_ = 0;
    levels_in_progress_ = 0;
    irq_check_ = true;
    irq_block_ = false;
    stopped_at_breakpoint_ = -1;
}

bool Cpu8051::owns_sfr(std::uint8_t addr)
{
    switch (addr) {
    case sfr::acc: case sfr::b: case sfr::psw: case sfr::sp: case sfr::dpl: case sfr::dph:
    case sfr::dpl1: case sfr::dph1: case sfr::dps: case sfr::pcon: case sfr::tcon: case sfr::tmod:
    case sfr::tl0: case sfr::tl1: case sfr::th0: case sfr::th1: case sfr::ckcon: case sfr::exif:
    case sfr::mpage: case sfr::ie: case sfr::ip: case sfr::eicon: case sfr::eie: case sfr::eip:
        return true;
    default:
        return false;
    }
}

std::uint8_t Cpu8051::sfr(std::uint8_t addr) const
{
    // const_cast is safe: reading a core-owned SFR has no side effect.
    return owns_sfr(addr) ? const_cast<Cpu8051*>(this)->read_sfr(addr) : 0xFF;
}

void Cpu8051::set_sfr(std::uint8_t addr, std::uint8_t value) { write_sfr(addr, value); }

std::uint8_t Cpu8051::read_sfr(std::uint8_t addr)
{
    switch (addr) {
    case sfr::acc: return acc_;
    case sfr::b: return b_;
    case sfr::psw: return static_cast<std::uint8_t>((psw_ & 0xFE) | (std::popcount(acc_) & 1));
    case sfr::sp: return sp_;
    case sfr::dpl: return static_cast<std::uint8_t>(dptr_[0]);
    case sfr::dph: return static_cast<std::uint8_t>(dptr_[0] >> 8);
    case sfr::dpl1: return static_cast<std::uint8_t>(dptr_[1]);
    case sfr::dph1: return static_cast<std::uint8_t>(dptr_[1] >> 8);
    case sfr::dps: return dps_;
    case sfr::pcon: return pcon_;
    case sfr::tcon: return tcon_;
    case sfr::tmod: return tmod_;
    case sfr::tl0: return tl0_;
    case sfr::tl1: return tl1_;
    case sfr::th0: return th0_;
    case sfr::th1: return th1_;
    case sfr::ckcon: return ckcon_;
    case sfr::exif: return exif_;
    case sfr::mpage: return mpage_;
    case sfr::ie: return ie_;
    case sfr::ip: return ip_;
    case sfr::eicon: return eicon_;
    case sfr::eie: return eie_;
    case sfr::eip: return eip_;
    default: return hooks_.sfr_read(addr);
    }
}

void Cpu8051::write_sfr(std::uint8_t addr, std::uint8_t v)
{
    switch (addr) {
    case sfr::acc: acc_ = v; break;
    case sfr::b: b_ = v; break;
    case sfr::psw: psw_ = v & 0xFE; break; // P follows A
    case sfr::sp: sp_ = v; break;
    case sfr::dpl: dptr_[0] = static_cast<std::uint16_t>((dptr_[0] & 0xFF00) | v); break;
    case sfr::dph: dptr_[0] = static_cast<std::uint16_t>((dptr_[0] & 0x00FF) | v << 8); break;
    case sfr::dpl1: dptr_[1] = static_cast<std::uint16_t>((dptr_[1] & 0xFF00) | v); break;
    case sfr::dph1: dptr_[1] = static_cast<std::uint16_t>((dptr_[1] & 0x00FF) | v << 8); break;
    case sfr::dps: dps_ = v & 0x01; break; // only SEL is implemented
    case sfr::pcon: pcon_ = v; break;
    case sfr::tcon: tcon_ = v; interrupt_state_changed(); break;
    case sfr::tmod: tmod_ = v; break;
    case sfr::tl0: tl0_ = v; break;
    case sfr::tl1: tl1_ = v; break;
    case sfr::th0: th0_ = v; break;
    case sfr::th1: th1_ = v; break;
    case sfr::ckcon: ckcon_ = v; break;
    case sfr::exif: exif_ = v; interrupt_state_changed(); break;
    case sfr::mpage: mpage_ = v; break;
    case sfr::eicon: eicon_ = v; interrupt_state_changed(); break;
    case sfr::ie: ie_ = v; irq_block_ = true; interrupt_state_changed(); break;
    case sfr::ip: ip_ = v; irq_block_ = true; interrupt_state_changed(); break;
    case sfr::eie: eie_ = v; irq_block_ = true; interrupt_state_changed(); break;
    case sfr::eip: eip_ = v; irq_block_ = true; interrupt_state_changed(); break;
    default: hooks_.sfr_write(addr, v); break;
    }
}

bool Cpu8051::read_bit(std::uint8_t bit)
{
    std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit & 7));
    if (bit < 0x80) return iram_[0x20 + (bit >> 3)] & mask;
    return read_sfr(bit & 0xF8) & mask;
}

void Cpu8051::write_bit(std::uint8_t bit, bool value)
{
    std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit & 7));
    if (bit < 0x80) {
        std::uint8_t& byte = iram_[0x20 + (bit >> 3)];
        byte = value ? (byte | mask) : (byte & ~mask);
        return;
    }
    // Read-modify-write of the whole SFR (a port reads its latch here).
    std::uint8_t addr = bit & 0xF8;
    std::uint8_t old = read_sfr(addr);
    write_sfr(addr, static_cast<std::uint8_t>(value ? (old | mask) : (old & ~mask)));
}

void Cpu8051::add(std::uint8_t v, bool carry_in)
{
    unsigned sum = acc_ + v + carry_in;
    unsigned low = (acc_ & 0x0F) + (v & 0x0F) + carry_in;
    std::uint8_t result = static_cast<std::uint8_t>(sum);
    bool overflow = (~(acc_ ^ v) & (acc_ ^ result)) & 0x80;
    psw_ = static_cast<std::uint8_t>((psw_ & ~(psw_cy | psw_ac | psw_ov))
                                     | (sum > 0xFF ? psw_cy : 0) | (low > 0x0F ? psw_ac : 0)
                                     | (overflow ? psw_ov : 0));
    acc_ = result;
}

void Cpu8051::subb(std::uint8_t v)
{
    unsigned borrow_in = cy();
    int diff = acc_ - v - static_cast<int>(borrow_in);
    int low = (acc_ & 0x0F) - (v & 0x0F) - static_cast<int>(borrow_in);
    std::uint8_t result = static_cast<std::uint8_t>(diff);
    bool overflow = ((acc_ ^ v) & (acc_ ^ result)) & 0x80;
    psw_ = static_cast<std::uint8_t>((psw_ & ~(psw_cy | psw_ac | psw_ov))
                                     | (diff < 0 ? psw_cy : 0) | (low < 0 ? psw_ac : 0)
                                     | (overflow ? psw_ov : 0));
    acc_ = result;
}

void Cpu8051::set_irq_line(Irq source, bool level)
{
    if (source == Irq::serial0) serial0_line_ = level;
    else if (source == Irq::timer2) timer2_line_ = level;
    else if (level) raise(source);
    interrupt_state_changed();
}

void Cpu8051::raise(Irq source)
{
    switch (source) {
    case Irq::int0: tcon_ |= 0x02; break;
    case Irq::timer0: tcon_ |= 0x20; break;
    case Irq::int1: tcon_ |= 0x08; break;
    case Irq::timer1: tcon_ |= 0x80; break;
    case Irq::serial0: serial0_line_ = true; break;
    case Irq::timer2: timer2_line_ = true; break;
    case Irq::resume: eicon_ |= 0x10; break;
    case Irq::usb: exif_ |= 0x10; break;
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
    if (!(ie_ & 0x80)) return false;
    int level;
    std::uint16_t vector;
    if ((eicon_ & 0x30) == 0x30 && levels_in_progress_ < 4) {
        level = 2;
        vector = 0x33;
    } else {
        // Bit i of `requests` is source i of `sources`.
        unsigned requests = (tcon_ >> 1 & 1) | (tcon_ >> 4 & 2) | (tcon_ >> 1 & 4) | (tcon_ >> 4 & 8)
                            | (serial0_line_ ? 16u : 0u) | (timer2_line_ ? 32u : 0u) | (exif_ & 0x10 ? 64u : 0u);
        unsigned enabled = requests & ((ie_ & 0x3F) | (eie_ & 1) << 6);
        unsigned high = enabled & ((ip_ & 0x3F) | (eip_ & 1) << 6);
        unsigned chosen;
        if (high && levels_in_progress_ < 2) { chosen = high; level = 1; }
        else if (enabled && levels_in_progress_ == 0) { chosen = enabled; level = 0; }
        else return false;
        int index = std::countr_zero(chosen);
        vector = sources[index].vector;
        switch (index) { // flags the hardware clears as it vectors
        case 0: if (tcon_ & 0x01) tcon_ &= ~0x02; break;
        case 1: tcon_ &= ~0x20; break;
        case 2: if (tcon_ & 0x04) tcon_ &= ~0x08; break;
        case 3: tcon_ &= ~0x80; break;
        default: break;
        }
    }
    pcon_ &= ~0x01; // an accepted interrupt ends idle
    push(static_cast<std::uint8_t>(pc_));
    push(static_cast<std::uint8_t>(pc_ >> 8));
    pc_ = vector;
    levels_in_progress_ |= static_cast<std::uint8_t>(1u << level);
    cycles_ += 4; // the hardware LCALL
    scheduler_.advance_to(scheduler_.now() + 4 * ticks_per_cycle_);
    hooks_.on_interrupt_vector(vector);
    return true;
}

void Cpu8051::reti()
{
    std::uint8_t high = pop();
    std::uint8_t low = pop();
    pc_ = static_cast<std::uint16_t>(high << 8 | low);
    if (levels_in_progress_)
        levels_in_progress_ &= static_cast<std::uint8_t>(~std::bit_floor(levels_in_progress_));
    irq_block_ = true;
    interrupt_state_changed();
}

void Cpu8051::stop() { stop_requested_ = true; }

void Cpu8051::set_breakpoint(std::uint16_t addr, bool enabled)
{
    if (breakpoints_[addr] == enabled) return;
    breakpoints_[addr] = enabled;
    breakpoint_count_ += enabled ? 1 : -1;
}

void Cpu8051::set_movx_page_sfr(std::uint8_t sfr) { movx_page_sfr_ = sfr; }

void Cpu8051::set_clock_doubled(bool doubled) { ticks_per_cycle_ = doubled ? 2 : 4; }

std::uint64_t Cpu8051::run_until(Ticks limit, std::uint64_t max_instructions)
{
    const std::uint64_t first = instructions_;
    const std::uint64_t last = max_instructions > no_instruction_limit - first ? no_instruction_limit
                                                                               : first + max_instructions;
    int resume_breakpoint = stopped_at_breakpoint_;
    stopped_at_breakpoint_ = -1;
    stop_requested_ = false;
    while (instructions_ < last) {
        Ticks now = scheduler_.now();
        Ticks stop_at = scheduler_.next_event_time();
        if (limit < stop_at) stop_at = limit;
        if (now >= stop_at || stop_requested_) break;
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
        if (pcon_ & 1) { // idle: nothing runs until an interrupt is accepted
            if (irq_check_) continue; // an interrupt was held back one instruction
            if (stop_at != never) scheduler_.advance_to(stop_at);
            break;
        }
        if (breakpoint_count_ && breakpoints_[pc_] && pc_ != resume_breakpoint) {
            hooks_.on_breakpoint(pc_);
            if (stop_requested_) { stopped_at_breakpoint_ = pc_; break; }
        }
        resume_breakpoint = -1;
        std::uint8_t opcode = memory_[pc_];
        std::uint8_t b1 = memory_[static_cast<std::uint16_t>(pc_ + 1)];
        std::uint8_t b2 = memory_[static_cast<std::uint16_t>(pc_ + 2)];
        pc_ = static_cast<std::uint16_t>(pc_ + opcode_table[opcode].bytes);
        unsigned cycles = handlers[opcode](*this, b1, b2);
        ++instructions_;
        cycles_ += cycles;
        scheduler_.advance_to(now + cycles * ticks_per_cycle_);
    }
    return instructions_ - first;
}

} // namespace sim
