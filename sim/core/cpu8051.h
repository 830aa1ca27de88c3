// The 8051 core of the EZ-USB controller, with the chip's 4-clock timing.
//
// The core owns what lives inside the processor: the registers, the 256 bytes
// of internal RAM, the bit space, and the SFRs of the core itself (ACC, B, PSW,
// SP, DPL/DPH, DPL1/DPH1, DPS, PCON, CKCON, IE, IP, EIE, EIP, EXIF, EICON,
// TCON's flags). Every other SFR address (port, Timer 2, serial port 0, ...) is
// passed to the chip through Hooks, and so is every external-data access
// outside the pages the chip maps as plain RAM. Code is fetched from the same
// 64 KiB memory that external data reaches (the chip's program/data RAM).
//
// Timing: each instruction advances the scheduler by its machine cycles from
// the opcode table (MOVX by 2 + the CKCON stretch, bits 0-2), each cycle 4
// ticks, or 2 with the clock doubled. In idle mode
// (PCON bit 0) no instruction runs and time jumps to the next event; an
// accepted interrupt ends idle.
#pragma once

#include "sim/core/scheduler.h"

#include <array>
#include <cstdint>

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
    };

    // Interrupt sources with their vectors. Resume (0x0033) is the chip's
    // highest-priority source; USB (0x0043) is the core's INT2 (EXIF bit 4,
    // enabled by EIE bit 0, priority EIP bit 0).
    enum class Irq { int0, timer0, int1, timer1, serial0, timer2, resume, usb };

    Cpu8051(Scheduler& scheduler, std::uint8_t* memory /* 64 KiB */, Hooks& hooks);

    // Map the 256-byte page `page` of external data as plain RAM at
    // memory + page*256 (true) or route it to Hooks (false). All pages start
    // as plain RAM.
    void map_xdata_page(std::uint8_t page, bool plain_ram);

    // Hardware reset: PC 0, SP 7, SFRs to their reset values (CKCON 0x01).
    // Internal RAM is left as it was, as on the chip.
    void reset();

    // Execute until the scheduler's time reaches `limit` or an event falls due
    // (events scheduled during execution are honoured); returns the number of
    // instructions executed. The caller then runs the due events.
    std::uint64_t run_until(Ticks limit);

    // Level inputs of the peripheral interrupt flags that live outside the
    // core (serial port RI|TI, Timer 2 TF2|EXF2) ...
    void set_irq_line(Irq source, bool level);
    // ... and the edge-triggered chip requests, which set the core's flags:
    // usb sets EXIF bit 4, resume sets EICON bit 4.
    void raise(Irq source);

    // Breakpoint: on_breakpoint is called before executing the instruction at
    // `addr`; `enabled` false switches it off.
    void set_breakpoint(std::uint16_t addr, bool enabled);

    // The source of the high address byte of MOVX @R0/@R1: SFR 0x92 (MPAGE)
    // on this chip; P2 (0xA0) for a standard 8051.
    void set_movx_page_sfr(std::uint8_t sfr);

    // Processor clock doubled (CPUCS bit 3): a machine cycle takes 2 ticks.
    void set_clock_doubled(bool doubled);

    // State, for the chip, tests, the runner's dump and the cross-check.
    std::uint16_t pc() const;
    void set_pc(std::uint16_t pc);
    std::uint8_t& iram(std::uint8_t addr);            // internal RAM 0x00-0xFF
    std::uint8_t sfr(std::uint8_t addr) const;        // the core's own SFRs
    void set_sfr(std::uint8_t addr, std::uint8_t value);
    bool idle() const;
    std::uint64_t instructions() const;
    std::uint64_t machine_cycles() const;
    Scheduler& scheduler();

    // Sketch of the interface only: the implementation defines the members.
};

} // namespace sim
