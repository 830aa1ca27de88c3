#include "far_end_option.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace far_end {

const char* const far_end_help =
    "  --far-end loopback     a plug wiring the board's TXD to its RXD (default)\n"
    "  --far-end pty          a second pseudo-terminal that plays the device\n"
    "  --far-end script:FILE  a scripted device: FILE has one step a line,\n"
    "                         EXPECTED => ANSWER, with the escapes \\r \\n \\t \\\\ \\xHH;\n"
    "                         the device waits for EXPECTED, then sends ANSWER (an\n"
    "                         empty EXPECTED answers at once); # starts a comment\n"
    "                         line. A byte the script did not expect is told on\n"
    "                         standard error, and the device answers nothing more\n"
    "  --far-end none         nothing on the line\n"
    "  --far-end-speed BPS    the device's speed (default 9600)\n";

namespace {

std::vector<ScriptStep> read_script(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw std::invalid_argument(path + " is a directory, not a script");
    std::ifstream file(path);
    if (!file)
        throw std::invalid_argument("cannot read the script " + path);
    std::stringstream text;
    text << file.rdbuf();
    try {
        return parse_device_script(text.str());
    } catch (const std::invalid_argument& bad) {
        throw std::invalid_argument(path + ": " + bad.what());
    }
}

}  // namespace

bool is_far_end_option(const std::string& option)
{
    return option == "--far-end" || option == "--far-end-speed";
}

void take_far_end_option(const std::string& option, const std::string& value, FarEndChoice& choice)
{
    using FarEnd = drivers::EmulatedSystem::FarEnd;
    if (option == "--far-end") {
        if (std::optional<FarEnd> named = drivers::far_end_kind_named(value))
            choice.kind = *named;
        else if (value.rfind("script:", 0) == 0) {
            choice.kind = FarEnd::scripted;
            choice.script = read_script(value.substr(7));
        } else
            throw std::invalid_argument("unknown far end " + value);
        return;
    }
    char* end = nullptr;
    unsigned long bps = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || !end || *end || bps == 0 || bps > 1'000'000)
        throw std::invalid_argument("bad speed " + value);
    choice.speed = (std::uint32_t)bps;
}

}  // namespace far_end
