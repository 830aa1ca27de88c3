#include "sim/board/board_run_target.h"

#include <algorithm>
#include <ostream>

namespace sim {

std::unique_ptr<RunTarget> make_board_run_target() { return std::make_unique<BoardRunTarget>(); }

BoardRunTarget::BoardRunTarget()
{
    board_.attach_host(host_);
    board_.set_breakpoint_listener([this](std::uint16_t pc) {
        if (breakpoints_.count(pc)) {
            at_breakpoint_ = true;
            board_.cpu().stop();
        }
    });
    board_.set_interrupt_listener([this](std::uint16_t vector) {
        noted_vector_ = vector;
        interrupt_noted_ = true;
    });
}

std::uint8_t BoardRunTarget::peek_sfr(std::uint8_t addr)
{
    if (Cpu8051::owns_sfr(addr)) return board_.cpu().sfr(addr);
    if (SerialPort0::owns_sfr(addr)) return board_.serial().sfr_read(addr);
    return board_.other_sfr(addr);
}

void BoardRunTarget::add_breakpoint(std::uint16_t addr)
{
    breakpoints_.insert(addr);
    board_.cpu().set_breakpoint(addr, true);
}

std::uint64_t BoardRunTarget::run(Ticks limit, std::uint64_t max_instructions)
{
    if (board_.controller().cpu_held()) board_.release_reset();
    at_breakpoint_ = false;
    Scheduler& s = scheduler_;
    std::uint64_t ran = 0;
    bool at_stop_point = false;
    while (s.now() < limit && ran < max_instructions && !at_breakpoint_ && !at_stop_point) {
        Ticks next = std::min(s.next_event_time(), limit);
        if (board_.controller().cpu_held()) s.advance_to(next);
        else {
            ran += board_.cpu().run_until(next, max_instructions - ran);
            at_stop_point = board_.cpu().at_stop_point();
        }
        s.run_due();
    }
    return ran;
}

bool BoardRunTarget::take_interrupt_note(std::uint16_t& vector)
{
    if (!interrupt_noted_) return false;
    interrupt_noted_ = false;
    vector = noted_vector_;
    return true;
}

void BoardRunTarget::write_report(std::ostream& out)
{
    out << "usb host log:\n" << host_.log();
}

} // namespace sim
