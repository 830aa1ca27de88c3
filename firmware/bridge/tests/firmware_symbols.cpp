#include "firmware_symbols.h"

#include <fstream>
#include <sstream>

namespace bridge_test {

FirmwareSymbols FirmwareSymbols::from_map_file(const std::string& path)
{
    FirmwareSymbols symbols;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string previous, word;
        while (words >> word) {
            bool hex_address = previous.size() == 8 && previous.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
            if (hex_address && word.size() > 1 && word[0] == '_')
                symbols.addresses_.emplace(word.substr(1), static_cast<std::uint16_t>(std::stoul(previous, nullptr, 16)));
            previous = word;
        }
    }
    return symbols;
}

} // namespace bridge_test
