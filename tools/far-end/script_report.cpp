#include "script_report.h"

#include <cstdio>

namespace far_end {

std::string described_byte(std::uint8_t byte)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    std::string shown;
    switch (byte) {
    case '\r': shown = "\\r"; break;
    case '\n': shown = "\\n"; break;
    case '\t': shown = "\\t"; break;
    case '\\': shown = "\\\\"; break;
    default:
        if (byte >= 0x20 && byte < 0x7F)
            shown = std::string(1, (char)byte);
    }
    return shown.empty() ? hex : std::string(hex) + " ('" + shown + "')";
}

std::optional<std::string> ScriptReport::update(const sim::ScriptedDevice& device)
{
    const auto& mismatch = device.mismatch();
    if (told_ || !mismatch)
        return std::nullopt;
    told_ = true;
    std::string where = mismatch->step < steps_.size() ? "script line " + std::to_string(steps_[mismatch->step].line)
                                                       : "script step " + std::to_string(mismatch->step + 1);
    return where + ": expected " + described_byte(mismatch->expected) + ", byte " +
           std::to_string(mismatch->byte + 1) + " of its EXPECTED, got " + described_byte(mismatch->got) +
           (mismatch->stop_bit_ok ? "" : " with a bad stop bit") +
           "; the scripted device answers nothing more for the rest of the run";
}

}  // namespace far_end
