#include "usbfs_file.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace linux_usb {

UsbfsNodeFile::~UsbfsNodeFile()
{
    ::close(fd_);
}

std::vector<std::uint8_t> UsbfsNodeFile::descriptors()
{
    std::vector<std::uint8_t> bytes(4096);
    if (::lseek(fd_, 0, SEEK_SET) < 0)
        return {};
    ssize_t n;
    do
        n = ::read(fd_, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    bytes.resize(n > 0 ? (size_t)n : 0);
    return bytes;
}

int UsbfsNodeFile::ioctl(unsigned long request, void* argument)
{
    int result;
    do
        result = ::ioctl(fd_, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

bool UsbfsNodeFile::left_bus_within(unsigned timeout_ms)
{
    // usbfs wakes its pollers when the device goes and reports POLLHUP from
    // then on; with no asynchronous transfers of ours nothing else wakes it.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd node{fd_, 0, 0};
        int ready = ::poll(&node, 1, left > 0 ? (int)left : 0);
        if (ready > 0)
            return node.revents & (POLLHUP | POLLERR);
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace linux_usb
