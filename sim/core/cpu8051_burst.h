// The run loop's burst: the instruction handlers of cpu8051_execute.h
// threaded into one function per variant (cycle length, breakpoints,
// counted). The variants are independent and large, so each is compiled in a
// unit of its own, which holds nothing but its explicit instantiation (the
// build generates them, see CMakeLists.txt): they compile in parallel, and
// no compile holds more than one in memory.
#pragma once

#include "sim/core/cpu8051.h"
#include "sim/core/cpu8051_execute.h"

namespace sim {

// Every opcode 0x00-0xFF, for the dispatch table and the handlers below.
#define SIM_ROW(X, h) X(h##0) X(h##1) X(h##2) X(h##3) X(h##4) X(h##5) X(h##6) X(h##7) \
                      X(h##8) X(h##9) X(h##A) X(h##B) X(h##C) X(h##D) X(h##E) X(h##F)
#define SIM_ALL_OPCODES(X) SIM_ROW(X, 0x0) SIM_ROW(X, 0x1) SIM_ROW(X, 0x2) SIM_ROW(X, 0x3) \
                           SIM_ROW(X, 0x4) SIM_ROW(X, 0x5) SIM_ROW(X, 0x6) SIM_ROW(X, 0x7) \
                           SIM_ROW(X, 0x8) SIM_ROW(X, 0x9) SIM_ROW(X, 0xA) SIM_ROW(X, 0xB) \
                           SIM_ROW(X, 0xC) SIM_ROW(X, 0xD) SIM_ROW(X, 0xE) SIM_ROW(X, 0xF)
#define SIM_LABEL(n) &&op_##n,
// A handler runs its instruction, accounts for its time, and (unless the
// burst ends) jumps straight to the next instruction's handler: one indirect
// jump per handler lets the host predict each opcode's successor, which one
// shared dispatch point cannot.
#define SIM_HANDLER(n)                                                           \
    op_##n : {                                                                   \
        now += execute<n>(*this, code, pc, now) * ticks_per_cycle;               \
        ++executed;                                                              \
        if (now >= burst_stop_) [[unlikely]]                                     \
            if (!serve_due_events(now, pc)) goto burst_end;                      \
        if constexpr (counted)                                                   \
            if (executed == budget) goto burst_end;                              \
        if constexpr (with_breakpoints)                                          \
            if (breakpoints_[pc]) goto burst_end;                                \
        goto* dispatch[code[pc]];                                                \
    }

// Run instructions from time `now` until time reaches burst_stop_ (which
// attention() sets to 0: raise, stop, set_clock_doubled ...; and the
// scheduler lowers for an earlier event), `budget` (> 0) instructions have
// run (if counted: an unbounded run leaves the test out of every
// instruction), or (with_breakpoints) the next instruction is at a
// breakpoint, which the run loop then reports; returns the number run. The
// cycle length is a constant here, so that each handler adds a constant to
// the time. (Never inlined or cloned: the label addresses in `dispatch`
// belong to this one copy of the function. Clang does not clone such
// functions.)
#if defined(__clang__)
#define SIM_ONE_COPY [[gnu::noinline]]
#else
#define SIM_ONE_COPY [[gnu::noinline, gnu::noclone]]
#endif
template <unsigned ticks_per_cycle, bool with_breakpoints, bool counted>
SIM_ONE_COPY std::uint64_t Cpu8051::run_burst(Ticks now, std::uint64_t budget)
{
    static const void* const dispatch[256] = {SIM_ALL_OPCODES(SIM_LABEL)};
    const std::uint8_t* const code = memory_;
    const Ticks start = now;
    std::uint64_t executed = 0;
    std::uint16_t pc = pc_; // in a register while the burst runs
    pc_set_ = false;
    goto* dispatch[code[pc]];
    SIM_ALL_OPCODES(SIM_HANDLER)
burst_end:
    scheduler_.now_ = now;
    if (!pc_set_) pc_ = pc;
    cycles_ += (now - start) / ticks_per_cycle;
    return executed;
}

#undef SIM_ROW
#undef SIM_ALL_OPCODES
#undef SIM_LABEL
#undef SIM_HANDLER
#undef SIM_ONE_COPY

} // namespace sim
