// Intel HEX: one reader of the records, for the firmware image step and for
// the emulator's image loader, and the writer of the image's HEX file.
//
// The linker writes the firmware as Intel HEX data records (type 00) ended by
// an end-of-file record (type 01); that is all the image step reads. A byte
// written twice means two parts of the firmware were placed over one
// another, which it reports as an error rather than silently keeping the
// later one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace intel_hex {

// The value of a hexadecimal digit (either case), -1 for anything else.
int hex_digit(char c);

// What may be read besides data records and the end record.
enum class Records { data_only, with_addresses };
// Takes each data byte in order; a non-empty message stops the reading.
using ByteSink = std::function<std::string(std::uint32_t address, std::uint8_t byte)>;

// Read Intel HEX text up to its end-of-file record (type 01), verifying
// every record's checksum, and hand each data byte (type 00) to `data`. With
// Records::with_addresses the extended segment and linear address records
// (02, 04) move the base and start-address records (03, 05) are ignored;
// any other type is refused. Data past 0xFFFF is refused. Returns an error
// message ("line N: ..."), empty on success.
std::string read(std::istream& in, Records records, const ByteSink& data);

} // namespace intel_hex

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
