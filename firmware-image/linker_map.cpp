/*
 * Collects symbols from map lines shaped "value name" or "C: value name" and passes over the rest.
 */
#include "linker_map.h"

#include <fstream>
#include <sstream>

namespace firmware_image_tool {

std::optional<LinkerSymbols> read_linker_map(const std::string& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    LinkerSymbols symbols;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first, value, name;
        fields >> first;
        if (first == "C:") fields >> value;
        else value = first;
        fields >> name;
        if (value.size() != 8 || name.empty()) continue;
        // Eight hex digits, upper case only, so stoul below cannot throw and the value fits 32
        // bits.
        if (value.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
        // A repeated name keeps its last value.
        symbols.values[name] = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
        if (first == "C:") symbols.code.insert(name);
    }
    return symbols;
}

} // namespace firmware_image_tool
