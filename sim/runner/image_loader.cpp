#include "sim/runner/image_loader.h"

#include "intel_hex.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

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
    std::string error = intel_hex::read(lines, intel_hex::Records::with_addresses,
                                        [&](std::uint32_t address, std::uint8_t byte) {
                                            memory[address] = byte;
                                            ++result.bytes;
                                            result.highest = std::max(result.highest, address + 1);
                                            return std::string();
                                        });
    if (!error.empty()) return failure(error);
    result.ok = true;
    return result;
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
