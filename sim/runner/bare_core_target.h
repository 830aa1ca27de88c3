// The bare core as a run target: the core on 64 KiB of RAM, every foreign SFR
// a plain byte of storage (P0-P3 reset to 0xFF as on a standard 8051) and no
// events, so time is only what the instructions take.
#pragma once

#include "sim/runner/run_target.h"

#include <array>
#include <memory>
#include <vector>

namespace sim {

class BareCoreTarget : public RunTarget, private Cpu8051::Hooks {
public:
    BareCoreTarget();
    Cpu8051& cpu() override { return cpu_; }
    std::uint8_t* memory() override { return memory_.data(); }
    std::uint8_t peek_sfr(std::uint8_t addr) override;
    void add_breakpoint(std::uint16_t addr) override { cpu_.set_breakpoint(addr, true); }
    std::uint64_t run(Ticks limit, std::uint64_t max_instructions) override;
    bool take_interrupt_note(std::uint16_t& vector) override;
    bool at_breakpoint() const override { return at_breakpoint_; }
    std::uint64_t undefined_opcodes() const { return undefined_; }

private:
    std::uint8_t sfr_read(std::uint8_t addr) override { return sfrs_[addr]; }
    void sfr_write(std::uint8_t addr, std::uint8_t value) override { sfrs_[addr] = value; }
    std::uint8_t xdata_read(std::uint16_t addr) override { return memory_[addr]; }
    void xdata_write(std::uint16_t addr, std::uint8_t value) override { memory_[addr] = value; }
    void on_interrupt_vector(std::uint16_t vector) override { noted_vector_ = vector; interrupt_noted_ = true; }
    void on_breakpoint(std::uint16_t) override { at_breakpoint_ = true; cpu_.stop(); }
    void on_undefined_opcode(std::uint16_t) override { ++undefined_; }

    std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(65536, 0);
    std::array<std::uint8_t, 256> sfrs_{};
    Scheduler scheduler_;
    Cpu8051 cpu_;
    bool at_breakpoint_ = false;
    bool interrupt_noted_ = false;
    std::uint16_t noted_vector_ = 0;
    std::uint64_t undefined_ = 0;
};

} // namespace sim
