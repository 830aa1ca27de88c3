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
//   - bytes written to the pty go to the port (WriteFile), one OUT report's
//     worth (62 bytes) a poll, while the port's output queue holds less than
//     1024 bytes (else they wait in the pty: the program's writes block as
//     on a slow line);
//   - bytes the port receives (ReadFile of what ClearCommError reports) are
//     written to the pty; what the pty cannot take at once waits here.
// The slave side starts in raw mode and stays open here, so a program may
// close and reopen it. poll() does one round without waiting.
#pragma once

#include "world_device.h"

#include <cstdint>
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
    // The speed last passed to the port (bits per second).
    std::uint32_t speed() const { return speed_; }
    // Follow the speed, move bytes both ways.
    void poll();

private:
    void follow_speed();
    void to_port();
    void from_port();

    platform::Device& port_;
    int master_fd_ = -1;
    int slave_fd_ = -1;
    std::string device_path_;
    std::uint32_t speed_ = 0;
    std::vector<std::uint8_t> to_pty_;
};

}  // namespace pty_port
