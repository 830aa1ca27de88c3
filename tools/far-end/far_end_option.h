// The far-end options of the programs that serve the emulated board
// (board-sim, usbip-board):
//   --far-end loopback|pty|script:FILE|none   --far-end-speed BPS
// a loopback plug (default), a pseudo-terminal another program plays as the
// device, a scripted device whose steps FILE gives (device_script.h), or
// nothing; the device sides run at BPS, 9600 by default.
#pragma once

#include "device_script.h"
#include "emulated_system.h"

#include <cstdint>
#include <string>
#include <vector>

namespace far_end {

inline constexpr const char* far_end_usage = "[--far-end loopback|pty|script:FILE|none] [--far-end-speed BPS]";
// The options' lines for a program's --help.
extern const char* const far_end_help;

struct FarEndChoice {
    drivers::EmulatedSystem::FarEnd kind = drivers::EmulatedSystem::FarEnd::loopback;
    std::uint32_t speed = 9600;
    std::vector<ScriptStep> script;
};

// Is option one of the far-end options (each takes a value)?
bool is_far_end_option(const std::string& option);
// Take `option` (a far-end option) with its `value` into `choice`; throws
// std::invalid_argument naming a bad value or a script that cannot be read.
void take_far_end_option(const std::string& option, const std::string& value, FarEndChoice& choice);

}  // namespace far_end
