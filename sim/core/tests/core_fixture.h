// A bare core on 64 KiB of RAM for unit tests: foreign SFRs are plain
// storage, mapped-out xdata pages read back what was written, and every hook
// call is recorded where a test asks about it.
#pragma once

#include "sim/core/cpu8051.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sim::testing {

struct RecordingHooks : Cpu8051::Hooks {
    std::array<std::uint8_t, 256> sfrs{};
    std::array<std::uint8_t, 65536> xdata{};
    std::vector<std::uint16_t> vectors, breakpoints, undefined;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> sfr_writes;
    std::vector<std::uint16_t> xdata_reads;
    Cpu8051* cpu = nullptr;
    bool stop_at_breakpoint = true;

    std::uint8_t sfr_read(std::uint8_t addr) override { return sfrs[addr]; }
    void sfr_write(std::uint8_t addr, std::uint8_t value) override
    {
        sfrs[addr] = value;
        sfr_writes.emplace_back(addr, value);
    }
    std::uint8_t xdata_read(std::uint16_t addr) override
    {
        xdata_reads.push_back(addr);
        return xdata[addr];
    }
    void xdata_write(std::uint16_t addr, std::uint8_t value) override { xdata[addr] = value; }
    void on_interrupt_vector(std::uint16_t vector) override { vectors.push_back(vector); }
    void on_breakpoint(std::uint16_t pc) override
    {
        breakpoints.push_back(pc);
        if (stop_at_breakpoint) cpu->stop();
    }
    void on_undefined_opcode(std::uint16_t pc) override { undefined.push_back(pc); }
};

class CoreTest : public ::testing::Test {
protected:
    CoreTest() { hooks.cpu = &cpu; }

    // Place `bytes` at `addr` of code memory.
    void load(std::uint16_t addr, std::initializer_list<std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes) memory[addr++] = b;
    }
    // Run exactly `n` instructions.
    void step(std::uint64_t n = 1) { ASSERT_EQ(cpu.run_until(never, n), n); }

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(65536, 0);
    Scheduler scheduler;
    RecordingHooks hooks;
    Cpu8051 cpu{scheduler, memory.data(), hooks};
};

} // namespace sim::testing
