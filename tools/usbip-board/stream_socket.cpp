#include "stream_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace usbip_board {

int StreamSocket::connect(const std::string& path)
{
    close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return ENAMETOOLONG;
    std::strcpy(address.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(fd);
        return error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;
    return 0;
}

bool StreamSocket::read_available(std::vector<std::uint8_t>& out)
{
    std::uint8_t buffer[16384];
    while (fd_ >= 0) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            out.insert(out.end(), buffer, buffer + n);
            read_ += std::uint64_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        close();
        return false;
    }
    return false;
}

bool StreamSocket::write(const std::vector<std::uint8_t>& bytes)
{
    output_.insert(output_.end(), bytes.begin(), bytes.end());
    return write_some();
}

bool StreamSocket::write_some()
{
    std::size_t at = 0;
    while (fd_ >= 0 && at < output_.size()) {
        ssize_t n = ::send(fd_, output_.data() + at, output_.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += std::size_t(n);
            written_ += std::uint64_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            break;
        } else {
            close();
            return false;
        }
    }
    output_.erase(output_.begin(), output_.begin() + std::ptrdiff_t(at));
    return fd_ >= 0;
}

void StreamSocket::flush_and_close(int timeout_ms)
{
    while (fd_ >= 0 && !output_.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            break;
        if (!write_some())
            break;
    }
    close();
}

void StreamSocket::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    output_.clear();
}

}  // namespace usbip_board
