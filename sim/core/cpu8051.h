// The 8051 core of the EZ-USB controller, with the chip's 4-clock timing.
//
// The core owns what lives inside the processor: the registers, the 256 bytes
// of internal RAM, the bit space, and the SFRs of the core itself (ACC, B, PSW,
// SP, DPL/DPH, DPL1/DPH1, DPS, PCON, CKCON, IE, IP, EIE, EIP, EXIF, EICON,
// MPAGE, TCON, and TMOD/TL0/TH0/TL1/TH1 as plain storage: timers 0 and 1 do
// not count). Every other SFR address (ports P0-P3, Timer 2, serial port 0,
// ...) is passed to the chip through Hooks, reads of read-modify-write and bit
// instructions included, and so is every external-data access outside the
// pages mapped as plain RAM. Code is fetched from the same 64 KiB memory that
// external data reaches (the chip's program/data RAM).
//
// Timing: each instruction advances the scheduler by its machine cycles from
// the opcode table (MOVX by 2 + the CKCON stretch, bits 0-2), each cycle 4
// ticks, or 2 with the clock doubled. Hooks called during an instruction see
// the time at which that instruction started. An accepted interrupt costs the
// 4 cycles of its hardware LCALL. In idle mode (PCON bit 0) no instruction
// runs and time jumps to the next event; an accepted interrupt ends idle.
//
// Interrupts are polled at the end of each instruction; a source is taken when
// its flag and enable bit and EA are set and its level is above every level in
// progress: low, high (IP/EIP bit set) and, above both, the chip's resume
// interrupt (EICON bit 4 flag, bit 5 enable, vector 0x0033). RETI ends the
// highest level in progress. After RETI or a write to IE, IP, EIE or EIP one
// more instruction runs before an interrupt is taken. TF0/TF1, and IE0/IE1 when
// edge-triggered (IT0/IT1 set), are cleared as their vector is taken; all the
// other flags belong to software or to their peripheral's level line.
//
// Opcode 0xA5 (no instruction) runs as a 1-byte, 1-cycle NOP and is reported
// through Hooks::on_undefined_opcode.
//
// Speed: the run loop executes bursts of instructions with the program
// counter and the time in registers; each handler (one per opcode, inlined
// from the opcode table) jumps straight to the next one's. A burst ends at
// the time it may run to, which the scheduler lowers when an earlier event is
// scheduled and which anything needing the loop's attention (interrupt state,
// idle, stop, breakpoints, the clock, set_pc) sets to 0. Under
// run_with_events the due events of that time run from inside the burst,
// which then goes on unless they asked for the loop's attention.
#pragma once

#include "sim/core/opcode_table.h"
#include "sim/core/scheduler.h"
#include "sim/core/sfr_map.h"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace sim {

class Cpu8051 {
public:
    // The rest of the chip, as the core sees it.
    struct Hooks {
        virtual ~Hooks() = default;
        virtual std::uint8_t sfr_read(std::uint8_t addr) = 0;                 // addr 0x80-0xFF, not the core's own
        virtual void sfr_write(std::uint8_t addr, std::uint8_t value) = 0;
        virtual std::uint8_t xdata_read(std::uint16_t addr) = 0;              // pages not mapped as plain RAM
        virtual void xdata_write(std::uint16_t addr, std::uint8_t value) = 0;
        // The core is about to fetch the first instruction of an interrupt
        // routine at `vector` (the chip's autovector rewrites 0x0045 here).
        virtual void on_interrupt_vector(std::uint16_t /*vector*/) {}
        // Execution reached `pc` == breakpoint address (see set_breakpoint).
        virtual void on_breakpoint(std::uint16_t /*pc*/) {}
        // The core is about to run the undefined opcode 0xA5 at `pc` (as a NOP).
        virtual void on_undefined_opcode(std::uint16_t /*pc*/) {}
    };

    // Interrupt sources with their vectors. Resume (0x0033) is the chip's
    // highest-priority source; USB (0x0043) is the core's INT2 (EXIF bit 4,
    // enabled by EIE bit 0, priority EIP bit 0).
    enum class Irq { int0, timer0, int1, timer1, serial0, timer2, resume, usb };

    // Sees the writes a program makes to memory, for tests that guard an
    // image, its variables and its stack: every MOVX write (plain RAM or
    // not), every write of internal RAM through @R0/@R1, and every push (the
    // byte's address, SP after it). None by default; the cost is one test of
    // a pointer on each of those writes.
    struct WriteMonitor {
        enum class Space { xdata, indirect, stack };
        virtual ~WriteMonitor() = default;
        virtual void on_write(Space space, std::uint16_t addr) = 0;
    };
    void set_write_monitor(WriteMonitor* monitor) { write_monitor_ = monitor; }

    static constexpr std::uint64_t no_instruction_limit = std::numeric_limits<std::uint64_t>::max();

    Cpu8051(Scheduler& scheduler, std::uint8_t* memory /* 64 KiB */, Hooks& hooks);

    // Map the 256-byte page `page` of external data as plain RAM at
    // memory + page*256 (true) or route it to Hooks (false). All pages start
    // as plain RAM.
    void map_xdata_page(std::uint8_t page, bool plain_ram);

    // Hardware reset: PC 0, SP 7, SFRs to their reset values (CKCON 0x01, all
    // others the core owns 0), no interrupt in progress, idle left.
    // Internal RAM is left as it was, as on the chip.
    void reset();

    // Execute until the scheduler's time reaches `limit` or an event falls due
    // (events scheduled during execution are honoured), or `max_instructions`
    // have run, or stop() was called; returns the number of instructions
    // executed. The caller then runs the due events. In idle mode time jumps
    // to the limit or the next event (but never to `never`).
    std::uint64_t run_until(Ticks limit, std::uint64_t max_instructions = no_instruction_limit);

    // As run_until(limit) followed by the scheduler's run_due(), over and
    // over until time reaches `limit`: each event runs as its time comes,
    // mostly without leaving the burst. Returns early after stop() (an event
    // calls it when the chip holds the processor in reset); the due events
    // have run then too. Returns the number of instructions executed.
    std::uint64_t run_with_events(Ticks limit);

    // Make run_until return at the next instruction boundary (for hooks; from
    // on_breakpoint it returns before the instruction at the breakpoint, and
    // the next run_until starts with that instruction without stopping again).
    void stop();

    // Level inputs of the peripheral interrupt flags that live outside the
    // core (serial port RI|TI, Timer 2 TF2|EXF2) ...
    void set_irq_line(Irq source, bool level);
    // ... and the edge-triggered chip requests, which set the core's flags:
    // usb sets EXIF bit 4, resume sets EICON bit 4 (int0..timer1 set their
    // TCON flag).
    void raise(Irq source);

    // Breakpoint: on_breakpoint is called before executing the instruction at
    // `addr`; `enabled` false takes it back. Several may be set, and several
    // users (the chip, a runner, a test) may set one at the same address: it
    // stays until each has taken its own back.
    void set_breakpoint(std::uint16_t addr, bool enabled);

    // Stop point: run_until returns as soon as an instruction boundary has
    // the program counter at `addr`, before an interrupt is accepted or idle
    // waits there: the state a caller that runs one instruction at a time
    // and looks at pc after each would stop with, at burst speed (the
    // runner's halt detection). at_stop_point() tells that the last
    // run_until ended so; the next one goes on from there.
    void set_stop_point(std::uint16_t addr, bool enabled);
    bool at_stop_point() const { return at_stop_point_; }

    // Reads of the foreign SFR `addr` (bit reads included) come straight from
    // *source, without a call of Hooks::sfr_read (null: through the hooks
    // again): for an SFR whose value lives in one byte and whose reads have
    // no side effect. Its writes still go to the hooks.
    void map_sfr_read(std::uint8_t addr, const std::uint8_t* source) { sfr_read_sources_[addr - 0x80] = source; }

    // The source of the high address byte of MOVX @R0/@R1: SFR 0x92 (MPAGE)
    // on this chip; P2 (0xA0) for a standard 8051.
    void set_movx_page_sfr(std::uint8_t sfr);

    // Processor clock doubled (CPUCS bit 3): a machine cycle takes 2 ticks.
    void set_clock_doubled(bool doubled);

    // State, for the chip, tests, the runner's dump and the cross-check.
    // The program counter; during an instruction (for hooks) the address of
    // that instruction.
    std::uint16_t pc() const { return pc_; }
    void set_pc(std::uint16_t pc)
    {
        pc_ = pc;
        pc_set_ = true; // a running burst takes it over
        attention();
    }
    std::uint8_t& iram(std::uint8_t addr) { return iram_[addr]; } // internal RAM 0x00-0xFF
    static bool owns_sfr(std::uint8_t addr);          // true for the core's own SFRs
    std::uint8_t sfr(std::uint8_t addr) const;        // the core's own SFRs (others read 0xFF)
    void set_sfr(std::uint8_t addr, std::uint8_t value); // any SFR, as a MOV direct would
    std::uint8_t reg(int n) const { return iram_[(sfr_[sfr::psw - 0x80] & 0x18) | n]; } // R0..R7 of the current bank
    std::uint16_t dptr(int n) const
    {
        const std::uint8_t* low = &sfr_[sfr::dpl - 0x80 + 2 * (n & 1)]; // DPH follows DPL
        return static_cast<std::uint16_t>(low[0] | low[1] << 8);
    }
    bool idle() const { return sfr_[sfr::pcon - 0x80] & 1; }
    // Counts of executed instructions and machine cycles (interrupt calls
    // included, idle not); brought up to date as run_until returns.
    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t machine_cycles() const { return cycles_; }
    Scheduler& scheduler() { return scheduler_; }
    std::uint8_t* memory() { return memory_; }

private:
    // The handler of `opcode`: runs the instruction at pc (in `code`, the
    // memory), which starts at time `now`, and moves pc on; returns its cycles.
    template <std::uint8_t opcode>
    static unsigned execute(Cpu8051& c, const std::uint8_t* code, std::uint16_t& pc, Ticks now);
    template <unsigned ticks_per_cycle, bool with_breakpoints, bool counted>
    std::uint64_t run_burst(Ticks now, std::uint64_t budget);
    template <unsigned ticks_per_cycle> std::uint64_t run_burst(Ticks now, std::uint64_t budget, bool counted);
    bool serve_due_events(Ticks now, std::uint16_t pc);
    template <Opd kind> std::uint8_t get(std::uint8_t opcode, std::uint8_t byte);
    template <Opd kind> void put(std::uint8_t opcode, std::uint8_t byte, std::uint8_t value);

    std::uint8_t read_direct(std::uint8_t addr) { return addr < 0x80 ? iram_[addr] : read_sfr(addr); }
    void write_direct(std::uint8_t addr, std::uint8_t v) { if (addr < 0x80) iram_[addr] = v; else write_sfr(addr, v); }
    // How the core treats each SFR address (index addr - 0x80).
    enum SfrKind : std::uint8_t { foreign, plain, parity_read, side_effect };
    static const std::array<std::uint8_t, 128> sfr_kinds;
    std::uint8_t read_sfr(std::uint8_t addr)
    {
        switch (sfr_kinds[addr - 0x80]) {
        case foreign: {
            const std::uint8_t* source = sfr_read_sources_[addr - 0x80];
            return source ? *source : hooks_.sfr_read(addr);
        }
        case parity_read: return psw_with_parity();
        default: return sfr_[addr - 0x80];
        }
    }
    void write_sfr(std::uint8_t addr, std::uint8_t value)
    {
        std::uint8_t kind = sfr_kinds[addr - 0x80];
        if (kind == plain) sfr_[addr - 0x80] = value;
        else write_special_sfr(addr, value);
    }
    void write_special_sfr(std::uint8_t addr, std::uint8_t value);
    std::uint8_t psw_with_parity() const
    {
        // Parity of A by folding: 0x6996 is the parity table of a nibble
        // (std::popcount is a library call without the POPCNT instruction).
        unsigned a = sfr_[sfr::acc - 0x80];
        a ^= a >> 4;
        return static_cast<std::uint8_t>((sfr_[sfr::psw - 0x80] & 0xFE) | ((0x6996u >> (a & 0x0F)) & 1));
    }
    // Bit addresses 0x00-0x7F are RAM 0x20-0x2F; 0x80-0xFF the bits of the
    // SFRs at multiples of 8, written by read-modify-write of the whole SFR
    // (a port reads its latch here).
    static constexpr std::array<std::uint8_t, 256> bit_bytes = [] {
        std::array<std::uint8_t, 256> bytes{};
        for (unsigned bit = 0; bit < 256; ++bit)
            bytes[bit] = static_cast<std::uint8_t>(bit < 0x80 ? 0x20 + (bit >> 3) : bit & 0xF8);
        return bytes;
    }();
    static constexpr std::uint8_t bit_mask(std::uint8_t bit) { return static_cast<std::uint8_t>(1u << (bit & 7)); }
    bool read_bit(std::uint8_t bit) { return read_direct(bit_bytes[bit]) & bit_mask(bit); }
    void write_bit(std::uint8_t bit, bool value)
    {
        std::uint8_t addr = bit_bytes[bit];
        std::uint8_t old = read_direct(addr);
        write_direct(addr, static_cast<std::uint8_t>(value ? (old | bit_mask(bit)) : (old & ~bit_mask(bit))));
    }
    std::uint8_t xdata_read(std::uint16_t addr)
    {
        return plain_page_[addr >> 8] ? memory_[addr] : hooks_.xdata_read(addr);
    }
    void xdata_write(std::uint16_t addr, std::uint8_t v)
    {
        if (plain_page_[addr >> 8]) memory_[addr] = v; else hooks_.xdata_write(addr, v);
        if (write_monitor_) write_monitor_->on_write(WriteMonitor::Space::xdata, addr);
    }
    std::uint8_t& rn(std::uint8_t opcode) { return iram_[(psw() & 0x18) | (opcode & 7)]; }
    std::uint8_t& at_ri(std::uint8_t opcode) { return iram_[iram_[(psw() & 0x18) | (opcode & 1)]]; }
    // After a write through @Ri to `byte`, an element of iram_.
    void note_indirect_write(const std::uint8_t& byte)
    {
        if (write_monitor_) write_monitor_->on_write(WriteMonitor::Space::indirect, static_cast<std::uint16_t>(&byte - iram_.data()));
    }
    // The core's own SFRs by name.
    std::uint8_t& own(std::uint8_t addr) { return sfr_[addr - 0x80]; }
    std::uint8_t& acc() { return own(sfr::acc); }
    std::uint8_t& b() { return own(sfr::b); }
    std::uint8_t& psw() { return own(sfr::psw); }
    std::uint8_t& sp() { return own(sfr::sp); }
    std::uint8_t& dps() { return own(sfr::dps); }
    std::uint8_t& pcon() { return own(sfr::pcon); }
    std::uint8_t& ckcon() { return own(sfr::ckcon); }
    std::uint8_t& mpage() { return own(sfr::mpage); }
    std::uint8_t& tcon() { return own(sfr::tcon); }
    std::uint8_t& ie() { return own(sfr::ie); }
    std::uint8_t& ip() { return own(sfr::ip); }
    std::uint8_t& eie() { return own(sfr::eie); }
    std::uint8_t& eip() { return own(sfr::eip); }
    std::uint8_t& exif() { return own(sfr::exif); }
    std::uint8_t& eicon() { return own(sfr::eicon); }
    // The data pointer DPS selects, for its implicit users.
    std::uint16_t dptr_sel() const { return dptr(sfr_[sfr::dps - 0x80]); }
    void set_dptr_sel(std::uint16_t v)
    {
        std::uint8_t* low = &sfr_[sfr::dpl - 0x80 + 2 * (sfr_[sfr::dps - 0x80] & 1)];
        low[0] = static_cast<std::uint8_t>(v);
        low[1] = static_cast<std::uint8_t>(v >> 8);
    }
    void push(std::uint8_t v)
    {
        iram_[++sp()] = v;
        if (write_monitor_) write_monitor_->on_write(WriteMonitor::Space::stack, sp());
    }
    std::uint8_t pop() { return iram_[sp()--]; }
    void set_cy(bool on) { psw() = on ? (psw() | 0x80) : (psw() & 0x7F); }
    bool cy() const { return sfr_[sfr::psw - 0x80] & 0x80; }
    [[gnu::always_inline]] inline void add(std::uint8_t v, bool carry_in);
    [[gnu::always_inline]] inline void subb(std::uint8_t v);

    void interrupt_state_changed()
    {
        irq_check_ = true;
        attention();
    }
    // End the running burst after the current instruction.
    void attention() { burst_stop_ = 0; }
    bool take_interrupt(); // accept the most urgent acceptable source, if any
    std::uint16_t reti(); // returns the address it returns to

    Scheduler& scheduler_;
    std::uint8_t* memory_;
    Hooks& hooks_;
    WriteMonitor* write_monitor_ = nullptr;

    std::uint16_t pc_ = 0;
    std::array<std::uint8_t, 128> sfr_{}; // the core's own SFRs at addr - 0x80; PSW without P
    std::uint8_t movx_page_sfr_ = 0x92;
    std::array<std::uint8_t, 256> iram_{};

    bool serial0_line_ = false, timer2_line_ = false;
    std::uint8_t levels_in_progress_ = 0; // bit 0 low, bit 1 high, bit 2 resume
    Ticks burst_stop_ = 0;                // a burst runs while time is below this (0: needs attention)
    bool irq_check_ = false;              // interrupt state may allow a new interrupt
    bool irq_block_ = false;              // one more instruction first (RETI, IE/IP write)
    bool stop_requested_ = false;
    bool pc_set_ = false;                 // set_pc/reset during a burst
    bool serving_events_ = false;         // in run_with_events, up to serve_limit_
    Ticks serve_limit_ = 0;
    int stopped_at_breakpoint_ = -1;      // pc whose breakpoint ended the last run
    unsigned ticks_per_cycle_ = 4;

    std::uint64_t instructions_ = 0;
    std::uint64_t cycles_ = 0;
    std::array<bool, 256> plain_page_;
    std::array<const std::uint8_t*, 128> sfr_read_sources_{}; // see map_sfr_read
    // Each address's breakpoint users (bits 0-6) and stop point (bit 7);
    // the bursts' test of "stop here" is one load for both.
    static constexpr std::uint8_t breakpoint_users = 0x7F, stop_point_bit = 0x80;
    std::vector<std::uint8_t> breakpoints_ = std::vector<std::uint8_t>(65536, 0);
    int breakpoint_count_ = 0;            // addresses with a breakpoint or a stop point
    bool at_stop_point_ = false;
};

} // namespace sim
