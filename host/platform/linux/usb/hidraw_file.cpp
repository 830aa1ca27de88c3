#include "hidraw_file.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace linux_usb {

HidrawFile::~HidrawFile()
{
    ::close(fd_);
}

int HidrawFile::ioctl(unsigned long request, void* argument)
{
    int result;
    do
        result = ::ioctl(fd_, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace linux_usb
