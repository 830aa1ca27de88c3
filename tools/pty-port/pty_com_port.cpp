#include "pty_com_port.h"

#include "pty_speed.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pty_port {

namespace {
// The most the port holds that the board has not taken: one OUT report's data.
constexpr DWORD ahead_of_the_line = 62;
// Received bytes kept while nobody reads the pty; beyond, they are dropped
// as a real port's overrun would.
constexpr size_t to_pty_limit = 65536;
}

PtyComPort::PtyComPort(platform::Device& port, std::uint32_t initial_speed) : port_(port)
{
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const char* name = ptsname(master_fd_);
    if (!name)
        throw std::runtime_error("no pseudo-terminal name");
    device_path_ = name;
    slave_fd_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_fd_ < 0)
        throw std::runtime_error("cannot open " + device_path_);
    termios settings{};
    tcgetattr(slave_fd_, &settings);
    cfmakeraw(&settings);
    tcsetattr(slave_fd_, TCSANOW, &settings);
    // Until a program sets a speed, the bridge runs at the far end's.
    set_pty_speed(slave_fd_, initial_speed);
    DWORD error = (DWORD)port_.open(GENERIC_READ | GENERIC_WRITE, 0);
    if (error != ERROR_SUCCESS)
        throw std::runtime_error("the bridge's COM port cannot be opened (error " + std::to_string(error) + ")");
    port_.setup_comm(1024, 4096);
    port_.escape_comm_function(SETDTR);
    // Watched from now on: the server's own open above is not a client.
    clients_ = std::make_unique<PtyClients>(device_path_);
}

PtyComPort::~PtyComPort()
{
    port_.close();
    if (slave_fd_ >= 0)
        close(slave_fd_);
    if (master_fd_ >= 0)
        close(master_fd_);
}

void PtyComPort::poll()
{
    int clients = clients_->update();
    if (clients == 0 && clients_seen_ > 0)
        session_ended();
    if (clients > 0 && clients_seen_ == 0)
        session_started();
    clients_seen_ = clients;
    follow_speed();
    to_port();
    if (clients == 0)
        drop_received();
    else
        from_port();
}

void PtyComPort::session_ended()
{
    int unsent = 0;
    ioctl(master_fd_, FIONREAD, &unsent);
    left_unsent_ = (size_t)std::max(unsent, 0);
    tcflush(slave_fd_, TCIFLUSH);  // what came for the program and it did not read
    to_pty_.clear();
}

void PtyComPort::session_started()
{
    std::uint8_t buffer[256];
    while (left_unsent_ > 0) {
        ssize_t n = read(master_fd_, buffer, std::min(sizeof buffer, left_unsent_));
        if (n <= 0)
            break;
        left_unsent_ -= (size_t)n;
    }
    left_unsent_ = 0;
}

void PtyComPort::drop_received()
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!port_.clear_comm_error(errors, status) || status.cbInQue == 0)
        return;
    std::vector<std::uint8_t> dropped(status.cbInQue);
    DWORD done = 0;
    port_.read(dropped.data(), status.cbInQue, done);
}

void PtyComPort::follow_speed()
{
    std::uint32_t bps = pty_speed(slave_fd_);
    if (bps == 0 || bps == speed_)
        return;
    DCB dcb{};
    port_.get_comm_state(dcb);
    dcb.BaudRate = bps;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Tried once per change: a refused speed is not sent again and again.
    speed_ = bps;
    port_.set_comm_state(dcb);
}

void PtyComPort::to_port()
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!port_.clear_comm_error(errors, status) || status.cbOutQue >= ahead_of_the_line)
        return;
    std::uint8_t buffer[ahead_of_the_line];
    ssize_t n = read(master_fd_, buffer, ahead_of_the_line - status.cbOutQue);
    if (n <= 0)
        return;  // EAGAIN: nothing written for now
    left_unsent_ -= std::min(left_unsent_, (size_t)n);
    DWORD done = 0;
    port_.write(buffer, (DWORD)n, done);
}

void PtyComPort::from_port()
{
    DWORD errors = 0;
    COMSTAT status{};
    if (port_.clear_comm_error(errors, status) && status.cbInQue > 0 && to_pty_.size() < to_pty_limit) {
        size_t at = to_pty_.size();
        to_pty_.resize(at + status.cbInQue);
        DWORD done = 0;
        port_.read(to_pty_.data() + at, status.cbInQue, done);
        to_pty_.resize(at + done);
    }
    while (!to_pty_.empty()) {
        ssize_t n = write(master_fd_, to_pty_.data(), to_pty_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the pty is full: keep the rest for the next poll
        to_pty_.erase(to_pty_.begin(), to_pty_.begin() + n);
    }
}

}  // namespace pty_port
