// Intel HEX reading and writing for the firmware image step.
//
// The linker writes the firmware as Intel HEX data records (type 00) ended by
// an end-of-file record (type 01); that is all this reads. A byte written
// twice means two parts of the firmware were placed over one another, which
// is reported as an error rather than silently keeping the later one.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace firmware_image_tool {

struct Memory {
    std::array<std::uint8_t, 0x10000> bytes{};
    std::array<bool, 0x10000> written{};
};

// Parse Intel HEX text into `memory`; returns an error message, empty on success.
std::string read_intel_hex(std::istream& in, Memory& memory);

// Write `data` as Intel HEX from address 0, 16 bytes a record, with the end record.
void write_intel_hex(std::ostream& out, const std::vector<std::uint8_t>& data);

} // namespace firmware_image_tool
