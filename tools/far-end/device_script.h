// A scripted device for the far end of the board's serial line, read from a
// text file: one step a line, "EXPECTED => ANSWER", both sides written with
// the escapes \r, \n, \t, \\ and \xHH (so "ping\r => pong\r\n"). The device
// waits for the EXPECTED bytes, then sends the ANSWER; a step whose EXPECTED
// is empty ("=> hello\r\n") answers as soon as it is reached, so a script
// may begin with a greeting. Blank lines and lines whose first non-blank
// character is # are skipped. Spaces and tabs around either side are not
// part of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace far_end {

inline constexpr const char* script_step_form = "EXPECTED => ANSWER";

struct ScriptStep {
    int line = 0;  // its line in the file, from 1
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> answer;
};

// The steps of script text; throws std::invalid_argument naming the line of
// a step without "=>" or with a bad escape (and which one).
std::vector<ScriptStep> parse_device_script(const std::string& text);

}  // namespace far_end
