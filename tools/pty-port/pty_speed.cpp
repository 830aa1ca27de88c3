// termios2 lives in the kernel's headers, which clash with <termios.h>: this
// file includes only them.
#include "pty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace pty_port {

namespace {

// The B constant of bps, or BOTHER.
unsigned speed_constant(std::uint32_t bps)
{
    struct Row {
        unsigned constant;
        std::uint32_t bps;
    };
    static const Row rows[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                               {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
                               {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                               {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                               {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (const Row& row : rows)
        if (row.bps == bps)
            return row.constant;
    return BOTHER;
}

}  // namespace

std::uint32_t pty_speed(int fd)
{
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return settings.c_ospeed;
}

bool set_pty_speed(int fd, std::uint32_t bps)
{
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    unsigned constant = speed_constant(bps);
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= constant | (constant << IBSHIFT);
    settings.c_ispeed = settings.c_ospeed = bps;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace pty_port
