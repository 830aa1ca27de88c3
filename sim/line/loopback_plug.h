// A loopback plug at the far end of the board's serial line: TXD wired to
// RXD, so the board receives every level it sends at the moment it sends it.
#pragma once

#include "sim/line/wire.h"

#include <cstddef>

namespace sim {

class LoopbackPlug {
public:
    LoopbackPlug(Wire& board_txd, Wire& board_rxd)
        : txd_(board_txd), rxd_(board_rxd), listener_(board_txd.listen(&LoopbackPlug::follow, this))
    {
        board_rxd.drive(board_txd.level());
    }
    ~LoopbackPlug() { txd_.unlisten(listener_); }
    LoopbackPlug(const LoopbackPlug&) = delete;
    LoopbackPlug& operator=(const LoopbackPlug&) = delete;

private:
    static void follow(void* plug, bool level)
    {
        auto& self = *static_cast<LoopbackPlug*>(plug);
        self.rxd_.drive_at(level, self.txd_.last_change());
    }

    Wire& txd_;
    Wire& rxd_;
    std::size_t listener_;
};

} // namespace sim
