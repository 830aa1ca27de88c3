#include "usb_fakes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace linux_usb::testing {

namespace {

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

class FakeUsbfs : public UsbfsFile {
public:
    explicit FakeUsbfs(std::shared_ptr<FakeUsbfsBoard> board) : board_(std::move(board)) {}
    std::vector<uint8_t> descriptors() override { return board_->descriptors; }

    int ioctl(unsigned long request, void* argument) override
    {
        FakeUsbfsBoard& b = *board_;
        if (request == USBDEVFS_CLAIMINTERFACE) {
            b.log.push_back("claim " + std::to_string(*(unsigned*)argument));
            return 0;
        }
        if (request == USBDEVFS_CLEAR_HALT) {
            b.log.push_back("clear_halt " + hex(*(unsigned*)argument, 2));
            return fail_if_stalled();
        }
        if (request == USBDEVFS_CONTROL) {
            auto& t = *(usbdevfs_ctrltransfer*)argument;
            b.log.push_back("control " + hex(t.bRequestType, 2) + " " + hex(t.bRequest, 2) + " " + hex(t.wValue, 4) +
                            " " + hex(t.wIndex, 4) + " " + std::to_string(t.wLength));
            if (b.stall)
                return fail_if_stalled();
            if (t.bRequestType & 0x80)
                return answer(t);
            auto* data = (const uint8_t*)t.data;
            b.control_data.emplace_back(data, data + t.wLength);
            if (b.on_control_out)
                b.on_control_out(t.wValue, b.control_data.back());
            if (b.release_errno && t.bRequest == 0xA0 && t.wValue == 0x7F92 && b.control_data.back() == std::vector<uint8_t>{0}) {
                errno = b.release_errno;
                return -1;
            }
            return t.wLength;
        }
        if (request == USBDEVFS_BULK) {
            auto& t = *(usbdevfs_bulktransfer*)argument;
            b.log.push_back("bulk " + hex(t.ep, 2) + " " + std::to_string(t.len));
            if (b.stall)
                return fail_if_stalled();
            auto* data = (uint8_t*)t.data;
            if (!(t.ep & 0x80)) {
                b.bulk_out.insert(b.bulk_out.end(), data, data + t.len);
                return (int)t.len;
            }
            if (b.bulk_in.empty()) {
                errno = ETIMEDOUT;
                return -1;
            }
            std::vector<uint8_t> packet = b.bulk_in.front();
            b.bulk_in.pop_front();
            size_t n = std::min<size_t>(packet.size(), t.len);
            std::memcpy(data, packet.data(), n);
            return (int)n;
        }
        errno = ENOTTY;
        return -1;
    }

    bool left_bus_within(unsigned) override { return board_->left_bus; }

private:
    int fail_if_stalled()
    {
        if (!board_->stall)
            return 0;
        errno = EPIPE;
        return -1;
    }
    // GET_DESCRIPTOR of a string: its UTF-16 descriptor; other requests stall.
    int answer(usbdevfs_ctrltransfer& t)
    {
        auto string = board_->strings.find(uint8_t(t.wValue));
        if (t.bRequest != 0x06 || (t.wValue >> 8) != 0x03 || string == board_->strings.end()) {
            errno = EPIPE;
            return -1;
        }
        std::vector<uint8_t> descriptor = {uint8_t(2 + 2 * string->second.size()), 0x03};
        for (char c : string->second) {
            descriptor.push_back((uint8_t)c);
            descriptor.push_back(0);
        }
        size_t n = std::min<size_t>(descriptor.size(), t.wLength);
        std::memcpy(t.data, descriptor.data(), n);
        return (int)n;
    }
    std::shared_ptr<FakeUsbfsBoard> board_;
};

class SocketHidrawFile : public HidrawFile {
public:
    SocketHidrawFile(int fd, std::shared_ptr<std::vector<std::vector<uint8_t>>> features,
                     std::shared_ptr<std::function<void()>> on_feature)
        : HidrawFile(fd), features_(std::move(features)), on_feature_(std::move(on_feature))
    {
    }
    int ioctl(unsigned long request, void* argument) override
    {
        if (_IOC_TYPE(request) != 'H' || _IOC_NR(request) != _IOC_NR(HIDIOCSFEATURE(0))) {
            errno = ENOTTY;
            return -1;
        }
        auto* bytes = (const uint8_t*)argument;
        features_->emplace_back(bytes, bytes + _IOC_SIZE(request));
        if (*on_feature_)
            (*on_feature_)();
        return (int)_IOC_SIZE(request);
    }

private:
    std::shared_ptr<std::vector<std::vector<uint8_t>>> features_;
    std::shared_ptr<std::function<void()>> on_feature_;
};

}  // namespace

std::unique_ptr<UsbfsFile> fake_usbfs(std::shared_ptr<FakeUsbfsBoard> board)
{
    return std::make_unique<FakeUsbfs>(std::move(board));
}

SocketHidraw::SocketHidraw()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
        node_end = ends[0];
        board_end = ends[1];
        fcntl(node_end, F_SETFL, O_NONBLOCK);
        fcntl(board_end, F_SETFL, O_NONBLOCK);
    }
}

SocketHidraw::~SocketHidraw()
{
    if (node_end >= 0)
        close(node_end);
    hang_up();
}

HidrawReportTransport::Opener SocketHidraw::opener()
{
    return [this](const std::string&, NodeProblem& problem) -> std::unique_ptr<HidrawFile> {
        if (node_end < 0) {
            problem = NodeProblem::missing;
            return nullptr;
        }
        int fd = node_end;
        node_end = -1;
        return std::make_unique<SocketHidrawFile>(fd, features, on_feature);
    };
}

void SocketHidraw::send_in_report(const std::vector<uint8_t>& report)
{
    (void)!::write(board_end, report.data(), report.size());
}

std::vector<uint8_t> SocketHidraw::written()
{
    std::vector<uint8_t> bytes(256);
    ssize_t n = ::read(board_end, bytes.data(), bytes.size());
    bytes.resize(n > 0 ? (size_t)n : 0);
    return bytes;
}

void SocketHidraw::hang_up()
{
    if (board_end >= 0)
        close(board_end);
    board_end = -1;
}

SocketHidraw& SocketHidraws::add(const std::string& node)
{
    auto& pair = nodes[node];
    pair = std::make_unique<SocketHidraw>();
    return *pair;
}

std::unique_ptr<HidrawFile> SocketHidraws::open(const std::string& node, NodeProblem& problem)
{
    auto found = nodes.find(node);
    if (found == nodes.end()) {
        problem = NodeProblem::missing;
        return nullptr;
    }
    return found->second->opener()(node, problem);
}

}  // namespace linux_usb::testing
