// Loading an 8051 program image into the 64 KiB code/data memory: a raw
// binary placed at address 0, or Intel HEX (data records, end-of-file record;
// extended address records must stay within 64 KiB).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct LoadResult {
    bool ok = false;
    std::string error;         // why not, when !ok
    std::uint32_t bytes = 0;   // bytes written
    std::uint32_t highest = 0; // highest address written + 1
};

// Load `path` into `memory` (64 KiB): Intel HEX when `intel_hex`, else raw.
LoadResult load_image(const std::string& path, bool intel_hex, std::uint8_t* memory);

// Parse Intel HEX text into `memory`; every record's checksum is verified.
LoadResult load_intel_hex(const std::string& text, std::uint8_t* memory);

// True when `path` ends in .hex or .ihx (any case).
bool looks_like_intel_hex(const std::string& path);

} // namespace sim
