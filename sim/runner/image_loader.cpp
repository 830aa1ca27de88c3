#include "sim/runner/image_loader.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

LoadResult failure(std::string why)
{
    LoadResult r;
    r.error = std::move(why);
    return r;
}

} // namespace

bool looks_like_intel_hex(const std::string& path)
{
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".hex" || ext == ".ihx";
}

LoadResult load_intel_hex(const std::string& text, std::uint8_t* memory)
{
    LoadResult result;
    std::istringstream lines(text);
    std::string line;
    std::uint32_t base = 0;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (line.empty()) continue;
        std::string where = "line " + std::to_string(number) + ": ";
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return failure(where + "not a record");
        std::uint8_t bytes[300];
        std::size_t count = (line.size() - 1) / 2;
        for (std::size_t i = 0; i < count; ++i) {
            int high = hex_digit(line[1 + 2 * i]), low = hex_digit(line[2 + 2 * i]);
            if (high < 0 || low < 0) return failure(where + "bad hex digit");
            bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
        }
        std::size_t length = bytes[0];
        if (count != length + 5) return failure(where + "length does not match the record");
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
        if (sum != 0) return failure(where + "checksum mismatch");
        std::uint32_t offset = static_cast<std::uint32_t>(bytes[1] << 8 | bytes[2]);
        switch (bytes[3]) {
        case 0x00:
            for (std::size_t i = 0; i < length; ++i) {
                std::uint32_t addr = base + offset + static_cast<std::uint32_t>(i);
                if (addr > 0xFFFF) return failure(where + "data beyond 64 KiB");
                memory[addr] = bytes[4 + i];
                result.highest = std::max(result.highest, addr + 1);
            }
            result.bytes += static_cast<std::uint32_t>(length);
            break;
        case 0x01:
            result.ok = true;
            return result;
        case 0x02: // extended segment address
            if (length != 2) return failure(where + "bad address record");
            base = static_cast<std::uint32_t>(bytes[4] << 8 | bytes[5]) << 4;
            break;
        case 0x04: // extended linear address
            if (length != 2) return failure(where + "bad address record");
            base = static_cast<std::uint32_t>(bytes[4] << 8 | bytes[5]) << 16;
            break;
        case 0x03: case 0x05: // start addresses: meaningless here
            break;
        default:
            return failure(where + "unknown record type");
        }
    }
    return failure("no end-of-file record");
}

LoadResult load_image(const std::string& path, bool intel_hex, std::uint8_t* memory)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return failure("cannot open " + path);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (intel_hex) return load_intel_hex(content, memory);
    if (content.size() > 65536) return failure(path + " is larger than 64 KiB");
    std::copy(content.begin(), content.end(), memory);
    LoadResult result;
    result.ok = true;
    result.bytes = result.highest = static_cast<std::uint32_t>(content.size());
    return result;
}

} // namespace sim
