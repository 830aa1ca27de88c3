// What a program serving a scripted far end tells when the device meets a
// byte its script did not expect: the scripted device then stops (it answers
// nothing more for the rest of the run), so the line is told once, naming
// the script's line, the byte expected and the byte that came:
//   script line 3: expected 0x0D ('\r'), byte 5 of its EXPECTED, got 0x0A ('\n');
//   the scripted device answers nothing more for the rest of the run
#pragma once

#include "device_script.h"
#include "sim/line/scripted_device.h"

#include <optional>
#include <string>
#include <vector>

namespace far_end {

class ScriptReport {
public:
    explicit ScriptReport(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}
    // The line to tell, the first time the device's script has stopped.
    std::optional<std::string> update(const sim::ScriptedDevice& device);

private:
    std::vector<ScriptStep> steps_;
    bool told_ = false;
};

// A byte as the script would write it, with its hex value: 0x0D ('\r').
std::string described_byte(std::uint8_t byte);

}  // namespace far_end
