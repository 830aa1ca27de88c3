#include "sim/runner/halt_watch.h"

namespace sim {

bool halted_at(const std::uint8_t* memory, std::uint16_t pc)
{
    std::uint8_t op = memory[pc];
    std::uint8_t b1 = memory[static_cast<std::uint16_t>(pc + 1)], b2 = memory[static_cast<std::uint16_t>(pc + 2)];
    if (op == 0x80) return b1 == 0xFE;
    if (op == 0x02) return (b1 << 8 | b2) == pc;
    if ((op & 0x1F) == 0x01) // ajmp
        return ((static_cast<std::uint16_t>(pc + 2) & 0xF800) | (op >> 5) << 8 | b1) == pc;
    return false;
}

HaltWatch::HaltWatch(Cpu8051& cpu) : cpu_(cpu)
{
    for (unsigned addr = 0; addr < 65536; ++addr) look_at(static_cast<std::uint16_t>(addr));
    cpu_.set_write_monitor(this);
}

HaltWatch::~HaltWatch() { cpu_.set_write_monitor(nullptr); }

// A stop point that no longer halts only costs a stop (the runner looks at
// the instruction again and goes on), so stop points are added, never taken
// back.
void HaltWatch::look_at(std::uint16_t addr)
{
    if (watched_[addr] || !halted_at(cpu_.memory(), addr)) return;
    watched_[addr] = true;
    cpu_.set_stop_point(addr, true);
}

// A written byte can complete a self-jump starting there or one or two bytes
// before.
void HaltWatch::on_write(Space space, std::uint16_t addr)
{
    if (space != Space::xdata) return;
    for (int back = 0; back < 3; ++back) look_at(static_cast<std::uint16_t>(addr - back));
}

} // namespace sim
