// The bridge's COM port served on a Linux pseudo-terminal: what board-sim
// puts between a terminal program and a bridge's COM port (the driver
// model's on the emulated bus, or a real board's hidraw port).
//
// The port is opened once and held. The pty's slave side is the
// "COM port" a program opens; its master side is served here:
//   - speed: the slave starts at the speed given (the far end's), and its
//     exact output speed (pty_speed.h: custom speeds too) is looked at every
//     poll; at the start and on every change it goes to the port with
//     SetCommState (8N1), which the driver passes to the board with
//     SET_REPORT. A program thus sets the bridge's line speed with
//     cfsetospeed/tcsetattr, stty, or its own speed option;
//   - bytes written to the pty go to the port (WriteFile) as a real
//     adapter's tty takes them: no further ahead of the line than one OUT
//     report. They are read from the pty only while the port's output queue
//     (ClearCommError's cbOutQue: bytes the board has not taken yet) holds
//     less than 62 bytes, and only as many as fill it to 62. So the server
//     and the port together hold at most 62 bytes beyond what the bridge
//     itself buffers (its 64-byte endpoint and 1024-byte transmit ring, the
//     adapter's own FIFO); the rest waits in the pty, and the program's
//     writes block once the pty's buffer is full. The pty's buffer is the
//     kernel's, out of the server's sight: tcdrain returns once the bytes
//     are in it (a pty's driver counts no bytes in flight), and tcflush
//     (TCOFLUSH) does not reach what its line discipline has taken in.
//   - bytes the port receives (ReadFile of what ClearCommError reports) are
//     written to the pty; what the pty cannot take at once waits here.
//   - as a closed tty, the port's bytes go nowhere while no program has the
//     pty open (pty_clients.h): received bytes are dropped then. When the
//     last program closes it (or is killed), what it had not read is
//     dropped; what it left unsent goes on out, as a tty's close drains it,
//     until the next program opens the pty: the rest is dropped then, so
//     that the next session starts clean, with nothing of the last one.
// The slave side starts in raw mode and stays open here, so a program may
// close and reopen it. poll() does one round without waiting.
#pragma once

#include "pty_clients.h"
#include "device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pty_port {

class PtyComPort {
public:
    // Throws std::runtime_error when the port cannot be opened or no
    // pseudo-terminal can be had.
    PtyComPort(platform::Device& port, std::uint32_t initial_speed);
    ~PtyComPort();
    PtyComPort(const PtyComPort&) = delete;
    PtyComPort& operator=(const PtyComPort&) = delete;

    // The path a program opens, e.g. /dev/pts/4.
    const std::string& device_path() const { return device_path_; }
    // Whether a program has the pty open now (as of the last poll).
    bool opened() const { return clients_seen_ > 0; }
    // The speed last passed to the port (bits per second).
    std::uint32_t speed() const { return speed_; }
    // Follow the speed, move bytes both ways.
    void poll();

private:
    void follow_speed();
    void to_port();
    void from_port();
    // The last program has closed the pty, or the first has opened it.
    void session_ended();
    void session_started();
    void drop_received();

    platform::Device& port_;
    int master_fd_ = -1;
    int slave_fd_ = -1;
    std::string device_path_;
    std::uint32_t speed_ = 0;
    std::vector<std::uint8_t> to_pty_;
    std::unique_ptr<PtyClients> clients_;
    int clients_seen_ = 0;
    std::size_t left_unsent_ = 0;  // bytes the last program left in the pty, still going out
};

}  // namespace pty_port
