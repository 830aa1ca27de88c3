// Addresses of the firmware's own symbols, read from the linker's map, so that
// tests can look at the bridge's state (rings, indices, report positions) in
// the emulated chip without hard-coding where the linker put it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bridge_test {

class FirmwareSymbols {
public:
    // Read every "ADDRESS  _name" pair of an SDCC map file; empty when the
    // file cannot be read.
    static FirmwareSymbols from_map_file(const std::string& path);

    bool has(const std::string& name) const { return addresses_.count(name) != 0; }
    // The address of C symbol `name` (without SDCC's leading underscore);
    // throws std::out_of_range for a name the map does not have.
    std::uint16_t address(const std::string& name) const { return addresses_.at(name); }
    std::size_t size() const { return addresses_.size(); }

private:
    std::map<std::string, std::uint16_t> addresses_;
};

} // namespace bridge_test
