// The far end of the board's serial line, as the emulated system and the
// tools that serve the board choose it: a loopback plug (TXD wired to RXD),
// a pseudo-terminal that another program plays as the device (looked at
// every millisecond), a scripted device (for tests), or nothing. The device
// sides run at `speed` bits per second.
#pragma once

#include "sim/board/board.h"
#include "sim/line/loopback_plug.h"
#include "sim/line/pty_far_end.h"
#include "sim/line/scripted_device.h"

#include <cstdint>
#include <memory>

namespace drivers {

enum class FarEndKind { loopback, pty, scripted, none };

class FarEndLine {
public:
    // Throws std::runtime_error when no pseudo-terminal can be had.
    FarEndLine(sim::Scheduler& scheduler, sim::Board& board, FarEndKind kind, std::uint32_t speed);
    ~FarEndLine();
    FarEndLine(const FarEndLine&) = delete;
    FarEndLine& operator=(const FarEndLine&) = delete;

    // The device, when chosen (else null).
    sim::PtyFarEnd* pty() { return pty_.get(); }
    sim::ScriptedDevice* scripted() { return scripted_.get(); }

private:
    std::unique_ptr<sim::LoopbackPlug> loopback_;
    std::unique_ptr<sim::PtyFarEnd> pty_;
    std::unique_ptr<sim::ScriptedDevice> scripted_;
};

}  // namespace drivers
