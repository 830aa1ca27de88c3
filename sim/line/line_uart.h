// A far end's UART: a fixed-rate clock of its own, a transmitter that sends
// a queue of bytes back to back, and the same receiver the chip uses.
//
// The far ends (scripted device, pseudo-terminal) are built on it. The far
// end's transmit wire is the board's RXD and its receive wire the board's
// TXD. The clock starts when the UART is made, with no relation to the
// board's Timer 2, as a separate device's crystal would.
#pragma once

#include "sim/core/scheduler.h"
#include "sim/line/sample_clock.h"
#include "sim/line/uart_receiver.h"
#include "sim/line/uart_transmitter.h"
#include "sim/line/wire.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace sim {

class LineUart {
public:
    using ReceiveHandler = std::function<void(std::uint8_t data, bool stop_bit)>;

    LineUart(Scheduler& scheduler, Wire& tx_line, Wire& rx_line, std::uint32_t bits_per_second,
             ReceiveHandler on_receive);

    // Queue bytes; they go out back to back, the first within a bit time.
    void send(std::uint8_t byte);
    void send(const std::vector<std::uint8_t>& bytes);
    // Bytes queued or still in their start or data bits.
    std::size_t pending() const { return queue_.size() + (in_frame_ ? 1 : 0); }
    std::uint32_t bits_per_second() const { return clock_.bits_per_second(); }

private:
    void on_stop_bit();

    FixedRateClock clock_;
    UartTransmitter transmitter_;
    UartReceiver receiver_;
    std::deque<std::uint8_t> queue_;
    bool in_frame_ = false;
};

} // namespace sim
