// What the runner runs an image on. The bare target is the core alone on
// 64 KiB of RAM; a target for the whole board implements the same interface
// in a file of its own and is added to make_run_target (run_target.cpp).
#pragma once

#include "sim/core/cpu8051.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace sim {

class RunTarget {
public:
    virtual ~RunTarget() = default;
    virtual Cpu8051& cpu() = 0;
    // The 64 KiB memory the image is loaded into (code and external data).
    virtual std::uint8_t* memory() = 0;
    // The value of any SFR for the dump, without side effects.
    virtual std::uint8_t peek_sfr(std::uint8_t addr) = 0;
    // Stop before executing `addr`.
    virtual void add_breakpoint(std::uint16_t addr) = 0;
    // Run (with the target's events) until emulated time `limit`, at most
    // `max_instructions`, or a breakpoint; returns the instructions run.
    virtual std::uint64_t run(Ticks limit, std::uint64_t max_instructions) = 0;
    // True once per accepted interrupt since the last call (for the trace).
    virtual bool take_interrupt_note(std::uint16_t& vector) = 0;
    // Whether the last run ended at a breakpoint.
    virtual bool at_breakpoint() const = 0;
    // What else the target has to tell after the dump (the board: its USB log).
    virtual void write_report(std::ostream&) {}
};

// The target named `name` ("core": the bare core), or null for an unknown name.
std::unique_ptr<RunTarget> make_run_target(const std::string& name);

} // namespace sim
