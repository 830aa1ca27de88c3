// The symbol table of an sdld linker map, for tests that check the firmware
// image against where the linker put things (so they cannot pass on an image
// left over from an older build).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace firmware_image_tool {

// Every "value symbol" line of the map: globals, area starts (s_AREA) and
// lengths (l_AREA); `code` holds the names the map marks as code addresses.
struct LinkerSymbols {
    std::map<std::string, std::uint32_t> values;
    std::set<std::string> code;
};

// Parse the map at `path`; nullopt when it cannot be read.
std::optional<LinkerSymbols> read_linker_map(const std::string& path);

} // namespace firmware_image_tool
