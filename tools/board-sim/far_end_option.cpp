#include "far_end_option.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace board_sim {

namespace {

std::vector<ScriptStep> read_script(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        throw std::invalid_argument("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    try {
        return parse_device_script(text.str());
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(path + ": " + error.what());
    }
}

}  // namespace

bool take_far_end_option(const std::string& option, const std::string& value, FarEndChoice& choice)
{
    using FarEnd = drivers::EmulatedSystem::FarEnd;
    if (option == "--far-end") {
        if (value == "loopback")
            choice.kind = FarEnd::loopback;
        else if (value == "pty")
            choice.kind = FarEnd::pty;
        else if (value == "none")
            choice.kind = FarEnd::none;
        else if (value.rfind("script:", 0) == 0) {
            choice.kind = FarEnd::scripted;
            choice.script = read_script(value.substr(7));
        } else
            throw std::invalid_argument("unknown far end " + value);
        return true;
    }
    if (option == "--far-end-speed") {
        char* end = nullptr;
        unsigned long bps = std::strtoul(value.c_str(), &end, 10);
        if (!end || *end || bps == 0 || bps > 1'000'000)
            throw std::invalid_argument("bad speed " + value);
        choice.speed = (std::uint32_t)bps;
        return true;
    }
    return false;
}

}  // namespace board_sim
