// Running the reference simulator ucsim (s51, a 12-clock 8052) on a command
// script and reading back what it printed: the registers after each `step`,
// and the internal RAM and SFRs from its `di` and `ds` dumps.
#pragma once

#include "sim/runner/shell_command.h"
#include "sim/runner/state_dump.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace sim::crosscheck {

// Run s51 at `s51_path` on `script` (ucsim commands, one a line); returns its
// output.
std::optional<std::string> run_ucsim(const std::string& s51_path, const std::string& script,
                                     const std::string& work_dir);

// The registers after each `step`, in order; pc is where the step stopped.
std::vector<Registers> parse_ucsim_steps(const std::string& output);

// The bytes printed by the dump command `command` (echoed by ucsim on a line
// of its own, e.g. "di 0x00 0xff"), 8 a line; `count` bytes or nullopt.
std::optional<std::vector<std::uint8_t>> parse_ucsim_dump(const std::string& output, const std::string& command,
                                                          std::size_t count);

} // namespace sim::crosscheck
