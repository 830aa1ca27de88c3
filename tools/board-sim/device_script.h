// A scripted device for board-sim's far end, read from a text file: one step
// a line, "EXPECTED => ANSWER", both written with the escapes \r, \n, \t,
// \\ and \xHH (so "ping\r => pong\r\n"). The device waits for the expected
// bytes, then sends the answer; an empty EXPECTED answers at once. Empty
// lines and lines starting with # are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board_sim {

struct ScriptStep {
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> answer;
};

// The steps of script text; throws std::invalid_argument naming the line
// of a step without "=>" or with a bad escape.
std::vector<ScriptStep> parse_device_script(const std::string& text);

}  // namespace board_sim
