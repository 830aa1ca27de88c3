// The board's serial line as a Linux pseudo-terminal, so that another
// terminal program (screen, picocom, minicom) plays the device at the far end.
//
// The far end is a UART at a fixed rate given by the caller (the pty's own
// termios speed is not followed: a pseudo-terminal has no line to set it
// on, and a fixed rate lets the user pick a mismatch on purpose). Bytes the
// program writes to the pty go onto the board's RXD at that rate, back to
// back; bytes the far end receives from the board's TXD are written to the
// pty, a frame with a bad stop bit included, as a real UART hands it on. The
// slave side starts in raw mode and is kept open here, so the program may
// come and go without the pty closing.
//
// The pty is read by poll(), from the thread that runs the emulation;
// poll_every() schedules that on emulated time (a world paced to the wall
// clock polls in real time).
#pragma once

#include "sim/core/scheduler.h"
#include "sim/line/line_uart.h"
#include "sim/line/wire.h"

#include <cstdint>
#include <string>

namespace sim {

class PtyFarEnd {
public:
    // Throws std::runtime_error when no pseudo-terminal can be had.
    PtyFarEnd(Scheduler& scheduler, Wire& board_txd, Wire& board_rxd, std::uint32_t bits_per_second);
    ~PtyFarEnd();
    PtyFarEnd(const PtyFarEnd&) = delete;
    PtyFarEnd& operator=(const PtyFarEnd&) = delete;

    // The device a terminal program opens, e.g. /dev/pts/3.
    const std::string& device_path() const { return device_path_; }

    // Take what was written to the pty and queue it for sending.
    void poll();
    // poll() every `period` of emulated time from now on.
    void poll_every(Ticks period);

    // Bytes received from the board that the pty could not take (its buffer
    // full): dropped, as an overrun of a real port would.
    std::uint64_t dropped() const { return dropped_; }

private:
    void on_receive(std::uint8_t byte);
    void schedule_poll();

    Scheduler& scheduler_;
    LineUart uart_;
    int master_fd_ = -1;
    int slave_fd_ = -1;
    std::string device_path_;
    Ticks poll_period_ = 0;
    Scheduler::EventId poll_event_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace sim
