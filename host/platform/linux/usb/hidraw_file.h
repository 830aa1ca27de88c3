// A hidraw node as the report transport uses it: read(2) gives one input
// report a call; write(2) sends an output report, its first byte the report
// number (0 for a device without numbered reports, as the bridge); ioctl
// HIDIOCSFEATURE sets a feature report, report number first as well.
// HidrawFile owns the open node; a test gives it one end of a socketpair
// and answers the ioctl itself.
#pragma once

namespace linux_usb {

class HidrawFile {
public:
    explicit HidrawFile(int fd) : fd_(fd) {}
    virtual ~HidrawFile();
    HidrawFile(const HidrawFile&) = delete;
    HidrawFile& operator=(const HidrawFile&) = delete;
    int fd() const { return fd_; }
    // ioctl(2) on the node: its result, or -1 with errno set.
    virtual int ioctl(unsigned long request, void* argument);

private:
    int fd_;
};

}  // namespace linux_usb
