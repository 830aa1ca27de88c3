#include "sim/line/pty_far_end.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace sim {

PtyFarEnd::PtyFarEnd(Scheduler& scheduler, Wire& board_txd, Wire& board_rxd, std::uint32_t bits_per_second)
    : scheduler_(scheduler),
      uart_(scheduler, board_rxd, board_txd, bits_per_second, [this](std::uint8_t byte, bool) { on_receive(byte); })
{
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const char* name = ptsname(master_fd_);
    if (!name) throw std::runtime_error("no pseudo-terminal name");
    device_path_ = name;
    slave_fd_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_fd_ < 0) throw std::runtime_error("cannot open " + device_path_);
    termios settings{};
    tcgetattr(slave_fd_, &settings);
    cfmakeraw(&settings);
    tcsetattr(slave_fd_, TCSANOW, &settings);
}

PtyFarEnd::~PtyFarEnd()
{
    if (poll_event_) scheduler_.cancel(poll_event_);
    if (slave_fd_ >= 0) close(slave_fd_);
    if (master_fd_ >= 0) close(master_fd_);
}

void PtyFarEnd::poll()
{
    std::uint8_t buffer[256];
    for (;;) {
        ssize_t n = read(master_fd_, buffer, sizeof buffer);
        if (n <= 0) return;   // EAGAIN: nothing more written for now
        for (ssize_t i = 0; i < n; ++i) uart_.send(buffer[i]);
    }
}

void PtyFarEnd::poll_every(Ticks period)
{
    poll_period_ = period;
    if (poll_event_) scheduler_.cancel(poll_event_);
    schedule_poll();
}

void PtyFarEnd::schedule_poll()
{
    poll_event_ = scheduler_.after(poll_period_, [this] {
        poll();
        schedule_poll();
    });
}

void PtyFarEnd::on_receive(std::uint8_t byte)
{
    if (write(master_fd_, &byte, 1) != 1) ++dropped_;
}

} // namespace sim
