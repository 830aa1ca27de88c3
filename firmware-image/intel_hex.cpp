#include "intel_hex.h"

#include <cstdio>

namespace firmware_image_tool {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool hex_byte(const std::string& line, std::size_t pos, std::uint8_t& value)
{
    if (pos + 2 > line.size()) return false;
    int high = hex_digit(line[pos]), low = hex_digit(line[pos + 1]);
    if (high < 0 || low < 0) return false;
    value = static_cast<std::uint8_t>(high * 16 + low);
    return true;
}

} // namespace

std::string read_intel_hex(std::istream& in, Memory& memory)
{
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        const std::string where = "line " + std::to_string(line_number) + ": ";
        if (line[0] != ':') return where + "no record mark";
        std::vector<std::uint8_t> record;
        for (std::size_t pos = 1; pos < line.size(); pos += 2) {
            std::uint8_t value;
            if (!hex_byte(line, pos, value)) return where + "bad hex digits";
            record.push_back(value);
        }
        if (record.size() < 5 || record.size() != 5u + record[0]) return where + "bad length";
        std::uint8_t sum = 0;
        for (std::uint8_t b : record) sum = static_cast<std::uint8_t>(sum + b);
        if (sum != 0) return where + "bad checksum";
        const unsigned count = record[0];
        const unsigned address = record[1] * 256u + record[2];
        const unsigned type = record[3];
        if (type == 0x01) return {};
        if (type != 0x00) return where + "unsupported record type";
        for (unsigned i = 0; i < count; ++i) {
            const unsigned a = address + i;
            if (a > 0xFFFF) return where + "data past 0xFFFF";
            if (memory.written[a]) {
                char message[64];
                std::snprintf(message, sizeof message, "address 0x%04X written twice (overlap)", a);
                return where + message;
            }
            memory.written[a] = true;
            memory.bytes[a] = record[4 + i];
        }
    }
    return "no end-of-file record";
}

void write_intel_hex(std::ostream& out, const std::vector<std::uint8_t>& data)
{
    for (std::size_t address = 0; address < data.size(); address += 16) {
        const std::size_t count = std::min<std::size_t>(16, data.size() - address);
        std::uint8_t sum = static_cast<std::uint8_t>(count + (address >> 8) + (address & 0xFF));
        char field[16];
        std::snprintf(field, sizeof field, ":%02X%04X00", static_cast<unsigned>(count), static_cast<unsigned>(address));
        out << field;
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(field, sizeof field, "%02X", data[address + i]);
            out << field;
            sum = static_cast<std::uint8_t>(sum + data[address + i]);
        }
        std::snprintf(field, sizeof field, "%02X\n", static_cast<std::uint8_t>(-sum) & 0xFFu);
        out << field;
    }
    out << ":00000001FF\n";
}

} // namespace firmware_image_tool
