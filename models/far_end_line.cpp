#include "far_end_line.h"

namespace drivers {

FarEndLine::FarEndLine(sim::Scheduler& scheduler, sim::Board& board, FarEndKind kind, std::uint32_t speed)
{
    sim::Wire& txd = board.serial().txd();
    sim::Wire& rxd = board.serial().rxd();
    switch (kind) {
    case FarEndKind::loopback:
        loopback_ = std::make_unique<sim::LoopbackPlug>(txd, rxd);
        break;
    case FarEndKind::pty:
        pty_ = std::make_unique<sim::PtyFarEnd>(scheduler, txd, rxd, speed);
        pty_->poll_every(sim::ticks_per_ms);
        break;
    case FarEndKind::scripted:
        scripted_ = std::make_unique<sim::ScriptedDevice>(scheduler, txd, rxd, speed);
        break;
    case FarEndKind::none:
        break;
    }
}

FarEndLine::~FarEndLine() = default;

}  // namespace drivers
