// A terminal's exact line speed, through the kernel's termios2: any number of
// bits per second, also those without a B constant (14400, 28800), as
// pyserial and picocom set them (BOTHER).
#pragma once

#include <cstdint>

namespace pty_port {

// The output speed of the terminal on fd in bits per second (0: unknown).
std::uint32_t pty_speed(int fd);
// Set the terminal on fd to bps both ways (with BOTHER when no B constant
// names it); false when the kernel refuses.
bool set_pty_speed(int fd, std::uint32_t bps);

}  // namespace pty_port
