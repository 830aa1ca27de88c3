/*
 * Sends bytes one frame at a time and passes received ones to the caller's handler. A byte goes
 * straight to the transmitter when no frame is under way; otherwise it waits until on_stop_bit()
 * takes it from the queue.
 */
#include "sim/line/line_uart.h"

namespace sim {

LineUart::LineUart(Scheduler& scheduler, Wire& tx_line, Wire& rx_line, std::uint32_t bits_per_second,
                   ReceiveHandler on_receive)
    : clock_(scheduler.now(), bits_per_second),
      transmitter_(scheduler, tx_line, clock_, [this] { on_stop_bit(); }),
      receiver_(scheduler, rx_line, clock_, std::move(on_receive))
{
    receiver_.enable(true);
}

void LineUart::send(std::uint8_t byte)
{
    if (in_frame_) { queue_.push_back(byte); return; }
    in_frame_ = true;
    transmitter_.send(byte);
}

void LineUart::send(const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t b : bytes) send(b);
}

void LineUart::on_stop_bit()
{
    // Handing the next byte over as the stop bit begins sends it right after.
    in_frame_ = false;
    if (queue_.empty()) return;
    // in_frame_ is already clear, so send() transmits this byte instead of queuing it again.
    std::uint8_t next = queue_.front();
    queue_.pop_front();
    send(next);
}

} // namespace sim
