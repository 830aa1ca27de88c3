// The whole board as a run target of sim51-run (--target board): the image
// runs on the chip with the emulated USB host attached, and after the run the
// host's log (attach, enumeration, descriptors, transfers) is printed. The 8051
// is released from reset at the first run, as the host's download would.
#pragma once

#include "sim/board/board.h"
#include "sim/runner/run_target.h"

#include <set>

namespace sim {

class BoardRunTarget : public RunTarget {
public:
    BoardRunTarget();
    Cpu8051& cpu() override { return board_.cpu(); }
    std::uint8_t* memory() override { return board_.memory(); }
    std::uint8_t peek_sfr(std::uint8_t addr) override;
    void add_breakpoint(std::uint16_t addr) override;
    std::uint64_t run(Ticks limit, std::uint64_t max_instructions) override;
    bool take_interrupt_note(std::uint16_t& vector) override;
    bool at_breakpoint() const override { return at_breakpoint_; }
    void write_report(std::ostream& out) override;

    Board& board() { return board_; }
    usb::UsbHost& host() { return host_; }

private:
    Scheduler scheduler_;
    Board board_{scheduler_};
    usb::UsbHost host_{scheduler_};
    std::set<std::uint16_t> breakpoints_;
    bool at_breakpoint_ = false;
    bool interrupt_noted_ = false;
    std::uint16_t noted_vector_ = 0;
};

// The board target for sim51-run.
std::unique_ptr<RunTarget> make_board_run_target();

} // namespace sim
