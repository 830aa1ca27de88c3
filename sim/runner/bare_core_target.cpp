/*
 * Runs the core on flat storage; the header's hooks leave flags that run() and
 * take_interrupt_note() reset.
 */
#include "sim/runner/bare_core_target.h"

namespace sim {

BareCoreTarget::BareCoreTarget() : cpu_(scheduler_, memory_.data(), *this)
{
    for (std::uint8_t port : {0x80, 0x90, 0xA0, 0xB0}) sfrs_[port] = 0xFF;
}

std::uint8_t BareCoreTarget::peek_sfr(std::uint8_t addr)
{
    return Cpu8051::owns_sfr(addr) ? cpu_.sfr(addr) : sfrs_[addr];
}

std::uint64_t BareCoreTarget::run(Ticks limit, std::uint64_t max_instructions)
{
    at_breakpoint_ = false;
    return cpu_.run_until(limit, max_instructions);
}

bool BareCoreTarget::take_interrupt_note(std::uint16_t& vector)
{
    // There is one slot: a second interrupt before this call overwrites the first vector, and
    // taking the note clears it.
    if (!interrupt_noted_) return false;
    interrupt_noted_ = false;
    vector = noted_vector_;
    return true;
}

} // namespace sim
