#include "usbfs_file.h"

#include <cerrno>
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

}  // namespace linux_usb
