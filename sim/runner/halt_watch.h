// --until-halt at burst speed: a stop point on every instruction of memory
// that jumps to itself (sjmp $, ajmp $, ljmp $), kept up to date as the
// program writes memory (code and external data are one RAM), so the run
// stops where stepping one instruction at a time and looking at pc would.
#pragma once

#include "sim/core/cpu8051.h"

#include <cstdint>
#include <vector>

namespace sim {

// True when the instruction at pc jumps to itself.
bool halted_at(const std::uint8_t* memory, std::uint16_t pc);

class HaltWatch : private Cpu8051::WriteMonitor {
public:
    // Watches cpu's memory from now until destroyed (cpu's write monitor).
    explicit HaltWatch(Cpu8051& cpu);
    ~HaltWatch() override;
    HaltWatch(const HaltWatch&) = delete;
    HaltWatch& operator=(const HaltWatch&) = delete;

private:
    void on_write(Space space, std::uint16_t addr) override;
    void look_at(std::uint16_t addr);

    Cpu8051& cpu_;
    std::vector<bool> watched_ = std::vector<bool>(65536, false);
};

} // namespace sim
