#include "device_script.h"

#include "intel_hex.h"

#include <sstream>
#include <stdexcept>

namespace board_sim {

namespace {

// The bytes of one side of a step, its escapes resolved; false on a bad one.
bool unescape(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            bytes.push_back((std::uint8_t)text[i]);
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case 'r': bytes.push_back('\r'); break;
        case 'n': bytes.push_back('\n'); break;
        case 't': bytes.push_back('\t'); break;
        case '\\': bytes.push_back('\\'); break;
        case 'x': {
            int high = i + 1 < text.size() ? intel_hex::hex_digit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? intel_hex::hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            bytes.push_back((std::uint8_t)(high * 16 + low));
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

std::string trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

}  // namespace

std::vector<ScriptStep> parse_device_script(const std::string& text)
{
    std::vector<ScriptStep> steps;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (trimmed(line).empty() || trimmed(line)[0] == '#')
            continue;
        size_t arrow = line.find("=>");
        ScriptStep step;
        if (arrow == std::string::npos || !unescape(trimmed(line.substr(0, arrow)), step.expected) ||
            !unescape(trimmed(line.substr(arrow + 2)), step.answer))
            throw std::invalid_argument("script line " + std::to_string(number) + ": expected \"BYTES => ANSWER\"");
        steps.push_back(std::move(step));
    }
    return steps;
}

}  // namespace board_sim
