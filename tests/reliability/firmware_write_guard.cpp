/*
 * Watches every write the emulated CPU reports and records those outside the areas the firmware
 * may change. The bounds come from the linker map at construction, and each write is then judged
 * by the kind of access that made it.
 */
#include "firmware_write_guard.h"

#include <cstdio>
#include <stdexcept>

namespace reliability {
namespace {

// Must equal the ring size the firmware is built with, since only the start addresses are taken
// from the map.
constexpr std::uint16_t ring_bytes = 1024;
constexpr std::uint16_t chip_memory_begin = 0x7B40; // endpoint buffers, then the registers
constexpr std::uint16_t program_ram_end = 0x2000;
constexpr std::size_t described_limit = 20;

// Throws while the members are still being initialised, so a guard with an unknown bound is never
// installed.
std::uint32_t need(const firmware_image_tool::LinkerSymbols& map, const std::string& name)
{
    auto it = map.values.find(name);
    if (it == map.values.end()) throw std::runtime_error("firmware map has no " + name);
    return it->second;
}

} // namespace

FirmwareWriteGuard::FirmwareWriteGuard(sim::Cpu8051& cpu, const firmware_image_tool::LinkerSymbols& map,
                                       std::size_t image_length)
    : cpu_(cpu),
      image_end_(static_cast<std::uint16_t>(image_length)),
      descriptors_begin_(static_cast<std::uint16_t>(need(map, "_descriptor_block"))),
      // The descriptor block is the image's one absolute code area (CABS2).
      descriptors_end_(static_cast<std::uint16_t>(descriptors_begin_ + need(map, "l_CABS2"))),
      tx_ring_(static_cast<std::uint16_t>(need(map, "_tx_ring"))),
      rx_ring_(static_cast<std::uint16_t>(need(map, "_rx_ring"))),
      stack_start_(static_cast<std::uint8_t>(need(map, "__start__stack"))),
      stack_top_(static_cast<std::uint8_t>(need(map, "__start__stack") + need(map, "l_SSEG") - 1))
{
    cpu_.set_write_monitor(this);
}

// The CPU must outlive the guard, and must not keep a pointer to it afterwards.
FirmwareWriteGuard::~FirmwareWriteGuard() { cpu_.set_write_monitor(nullptr); }

// Null means the write is allowed. Descriptors are tested before the image, since they are part of
// it and would otherwise be reported as plain image.
const char* FirmwareWriteGuard::xdata_place(std::uint16_t addr) const
{
    if ((addr >= tx_ring_ && addr < tx_ring_ + ring_bytes) || (addr >= rx_ring_ && addr < rx_ring_ + ring_bytes))
        return nullptr;
    if (addr >= chip_memory_begin) return nullptr;
    if (addr >= descriptors_begin_ && addr < descriptors_end_) return "into the descriptors";
    if (addr < image_end_) return "into the image";
    if (addr < program_ram_end) return "into RAM the firmware does not use";
    return "to an address the chip does not decode";
}

void FirmwareWriteGuard::on_write(Space space, std::uint16_t addr)
{
    ++writes_;
    switch (space) {
    case Space::xdata:
        if (const char* place = xdata_place(addr)) report(place, space, addr);
        break;
    case Space::indirect: {
        std::uint8_t sp = cpu_.sfr(0x81);
        // The 8051 raises SP before it stores, so the byte at SP is in use and those above are
        // free. With SP at 0x40, a write through a pointer to 0xF0 is reported.
        if (addr >= stack_start_ && addr > sp) report("beyond the stack's bound (above SP)", space, addr);
        break;
    }
    case Space::stack:
        if (addr > deepest_) deepest_ = static_cast<std::uint8_t>(addr);
        // SP has eight bits, so a push at 0xFF wraps to 0x00 and shows up here, below the stack's
        // start.
        if (addr < stack_start_) report("stack overflow into the variables", space, addr);
        else if (addr > stack_top_) report("stack overflow past its top", space, addr);
        break;
    }
}

void FirmwareWriteGuard::report(const char* what, Space space, std::uint16_t addr)
{
    ++violations_;
    if (described_.size() >= described_limit) return;
    // Indexed by the value of Space, so the order must match that enum.
    static const char* const spaces[] = {"MOVX", "@Ri", "push"};
    char text[128];
    std::snprintf(text, sizeof text, "%s write %s at 0x%04X (pc 0x%04X)", spaces[static_cast<int>(space)], what,
                  addr, cpu_.pc());
    described_.emplace_back(text);
}

} // namespace reliability
