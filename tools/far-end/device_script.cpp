#include "device_script.h"

#include "intel_hex.h"

#include <sstream>
#include <stdexcept>

namespace far_end {

namespace {

// The bytes of one side of a step, its escapes resolved; a bad escape
// throws std::invalid_argument naming it.
std::vector<std::uint8_t> unescape(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            bytes.push_back((std::uint8_t)text[i]);
            continue;
        }
        if (++i >= text.size())
            throw std::invalid_argument("a lone \\ at the end of a side");
        switch (text[i]) {
        case 'r': bytes.push_back('\r'); break;
        case 'n': bytes.push_back('\n'); break;
        case 't': bytes.push_back('\t'); break;
        case '\\': bytes.push_back('\\'); break;
        case 'x': {
            int high = i + 1 < text.size() ? intel_hex::hex_digit(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? intel_hex::hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                throw std::invalid_argument("bad escape \\x" + text.substr(i + 1, 2) + " (\\xHH needs two hex digits)");
            bytes.push_back((std::uint8_t)(high * 16 + low));
            i += 2;
            break;
        }
        default: throw std::invalid_argument(std::string("unknown escape \\") + text[i]);
        }
    }
    return bytes;
}

std::string trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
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
        std::string where = "script line " + std::to_string(number) + ": ";
        size_t arrow = line.find("=>");
        if (arrow == std::string::npos)
            throw std::invalid_argument(where + "no \"=>\" (a step is \"" + script_step_form + "\")");
        try {
            steps.push_back(
                {number, unescape(trimmed(line.substr(0, arrow))), unescape(trimmed(line.substr(arrow + 2)))});
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(where + error.what());
        }
    }
    return steps;
}

}  // namespace far_end
