// Watches the bridge firmware's writes on the emulated core and reports the
// ones that land where the firmware has no business writing.
//
// The places come from the firmware's linker map: the image (code, tables and
// descriptors, from 0x0000 to the image's end) and the RAM above it up to
// 0x1FFF hold nothing the firmware may change; external data may be written
// only in the two rings (tx_ring, rx_ring) and in the chip's endpoint buffers
// and registers (0x7B40-0x7FFF). In internal RAM, indirect writes may go to
// the variables below the stack (__start__stack) and to the stack up to the
// stack pointer; a write above the stack pointer is beyond the stack's bound.
// A push must land between the stack's start and its top (the end of internal
// RAM): below the start it overruns the variables, and a stack pointer that
// wraps past 0xFF overwrites the register banks.
//
// Attach it once the firmware's start-up has run (it clears internal RAM
// through @R0 before the stack pointer is set).
#pragma once

#include "linker_map.h"
#include "sim/core/cpu8051.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

class FirmwareWriteGuard : public sim::Cpu8051::WriteMonitor {
public:
    // `image_length`: bytes of the image from 0x0000. Throws std::runtime_error
    // when the map lacks a symbol the guard needs.
    FirmwareWriteGuard(sim::Cpu8051& cpu, const firmware_image_tool::LinkerSymbols& map, std::size_t image_length);
    ~FirmwareWriteGuard() override;
    FirmwareWriteGuard(const FirmwareWriteGuard&) = delete;
    FirmwareWriteGuard& operator=(const FirmwareWriteGuard&) = delete;

    void on_write(Space space, std::uint16_t addr) override;

    std::uint64_t violations() const { return violations_; }
    // The first few violations, each with its address and the core's pc.
    const std::vector<std::string>& described() const { return described_; }
    std::uint64_t writes_seen() const { return writes_; }
    // The highest stack pointer seen after a push, and the stack's own range.
    std::uint8_t deepest_stack() const { return deepest_; }
    std::uint8_t stack_start() const { return stack_start_; }
    std::uint8_t stack_top() const { return stack_top_; }

private:
    void report(const char* what, Space space, std::uint16_t addr);
    // Where a forbidden external-data address lies, or null when it may be written.
    const char* xdata_place(std::uint16_t addr) const;

    sim::Cpu8051& cpu_;
    std::uint16_t image_end_;
    std::uint16_t descriptors_begin_, descriptors_end_;
    std::uint16_t tx_ring_, rx_ring_;
    std::uint8_t stack_start_, stack_top_;
    std::uint8_t deepest_ = 0;
    std::uint64_t writes_ = 0;
    std::uint64_t violations_ = 0;
    std::vector<std::string> described_;
};

} // namespace reliability
