// Running a shell command and collecting what it prints, for the tools that
// drive the reference simulator (the cross-check and the benchmark).
#pragma once

#include <optional>
#include <string>

namespace sim {

// Output (stdout and stderr) of the shell command `command`; nullopt when it
// could not be run or exited non-zero.
std::optional<std::string> run_command(const std::string& command);

} // namespace sim
