/*
 * Reading and writing of Intel HEX text. The reader checks a line's shape, digits, length and
 * checksum before it looks at the type, then hands data bytes singly to a callback. The firmware
 * reader is that same loop with a callback that fills Memory. Errors travel as strings, so an
 * empty one means carry on.
 */
#include "intel_hex.h"

#include <cctype>
#include <cstdio>

namespace intel_hex {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string read(std::istream& in, Records records, const ByteSink& data)
{
    std::string line;
    std::uint32_t base = 0;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (line.empty()) continue;
        const std::string where = "line " + std::to_string(line_number) + ": ";
        // Colon plus digit pairs gives an odd length; the shortest record, ":00000001FF", has 11
        // characters.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return where + "not a record";
        std::vector<std::uint8_t> record;
        for (std::size_t pos = 1; pos < line.size(); pos += 2) {
            int high = hex_digit(line[pos]), low = hex_digit(line[pos + 1]);
            if (high < 0 || low < 0) return where + "bad hex digit";
            record.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        const unsigned count = record[0];
        // The five are count, two offset bytes, type and checksum; this check keeps record[4 + i]
        // inside the record.
        if (record.size() != 5u + count) return where + "length does not match the record";
        std::uint8_t sum = 0;
        for (std::uint8_t b : record) sum = static_cast<std::uint8_t>(sum + b);
        // The checksum byte brings the sum to 0 modulo 256: 00 00 00 01 FF adds up to 0x100.
        if (sum != 0) return where + "checksum mismatch";
        const std::uint32_t offset = record[1] * 256u + record[2];
        const unsigned type = record[3];
        const bool address_record = records == Records::with_addresses && type >= 0x02 && type <= 0x05;
        // Lines after the end record are never read.
        if (type == 0x01) return {};
        if (type != 0x00 && !address_record) return where + "unsupported record type";
        if (type == 0x02 || type == 0x04) {
            if (count != 2) return where + "bad address record";
            // A value of 0x0100 gives base 0x1000 in type 02, but 0x1000000 in type 04, beyond the
            // limit below.
            base = (record[4] * 256u + record[5]) << (type == 0x02 ? 4 : 16);
        }
        if (type != 0x00) continue;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint32_t address = base + offset + i;
            // Checked per byte: two bytes at offset 0xFFFF deliver the first, then fail. Bytes
            // delivered before an error are not taken back.
            if (address > 0xFFFF) return where + "data beyond 64 KiB";
            if (std::string refused = data(address, record[4 + i]); !refused.empty()) return where + refused;
        }
    }
    return "no end-of-file record";
}

} // namespace intel_hex

namespace firmware_image_tool {

std::string read_intel_hex(std::istream& in, Memory& memory)
{
    return intel_hex::read(in, intel_hex::Records::data_only, [&memory](std::uint32_t a, std::uint8_t byte) {
        // The index fits the 64 KiB arrays because the reader refuses higher addresses first.
        if (memory.written[a]) {
            char message[64];
            std::snprintf(message, sizeof message, "address 0x%04X written twice (overlap)", static_cast<unsigned>(a));
            return std::string(message);
        }
        memory.written[a] = true;
        memory.bytes[a] = byte;
        return std::string();
    });
}

void write_intel_hex(std::ostream& out, const std::vector<std::uint8_t>& data)
{
    for (std::size_t address = 0; address < data.size(); address += 16) {
        const std::size_t count = std::min<std::size_t>(16, data.size() - address);
        // Type 00 adds nothing to the sum, so it is left out.
        std::uint8_t sum = static_cast<std::uint8_t>(count + (address >> 8) + (address & 0xFF));
        char field[16];
        std::snprintf(field, sizeof field, ":%02X%04X00", static_cast<unsigned>(count), static_cast<unsigned>(address));
        out << field;
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(field, sizeof field, "%02X", data[address + i]);
            out << field;
            sum = static_cast<std::uint8_t>(sum + data[address + i]);
        }
        // Negating completes the sum to zero: the single byte 02 at address 0 sums to 03, giving
        // FD and ":0100000002FD".
        std::snprintf(field, sizeof field, "%02X\n", static_cast<std::uint8_t>(-sum) & 0xFFu);
        out << field;
    }
    out << ":00000001FF\n";
}

} // namespace firmware_image_tool
