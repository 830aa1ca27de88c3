// A loopback plug at the far end of the board's serial line: TXD wired to
// RXD, so the board receives every level it sends at the moment it sends it.
#pragma once

#include "sim/line/wire.h"

#include <cstddef>

namespace sim {

class LoopbackPlug {
public:
    LoopbackPlug(Wire& board_txd, Wire& board_rxd)
        : txd_(board_txd),
          listener_(board_txd.listen([&board_txd, &board_rxd](bool level) { board_rxd.drive_at(level, board_txd.last_change()); }))
    {
        board_rxd.drive(board_txd.level());
    }
    ~LoopbackPlug() { txd_.unlisten(listener_); }
    LoopbackPlug(const LoopbackPlug&) = delete;
    LoopbackPlug& operator=(const LoopbackPlug&) = delete;

private:
    Wire& txd_;
    std::size_t listener_;
};

} // namespace sim
