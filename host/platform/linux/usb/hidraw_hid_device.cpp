#include "hidraw_hid_device.h"

#include <cerrno>
#include <cstring>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace linux_usb {

namespace {

constexpr std::chrono::milliseconds write_wait{5000};

bool means_gone(int error)
{
    return error == EIO || error == ENODEV || error == ESHUTDOWN || error == EPIPE;
}

class HidrawRead : public platform::PendingIo {
public:
    HidrawRead(std::weak_ptr<HidrawHidDevice> device, uint8_t* buffer) : device_(std::move(device)), buffer_(buffer)
    {
    }
    bool finished() override
    {
        if (ended_)
            return true;
        auto device = device_.lock();
        if (!device) {
            end(false, 0, ERROR_DEVICE_NOT_CONNECTED);
            return true;
        }
        DWORD count = 0;
        DWORD failure = 0;
        if (device->try_read(buffer_, count, failure))
            end(failure == 0, count, failure);
        return ended_;
    }
    void cancel() override
    {
        if (!ended_)
            end(false, 0, ERROR_OPERATION_ABORTED);
    }

private:
    void end(bool succeeded, DWORD count, DWORD error_code)
    {
        ended_ = true;
        ok = succeeded;
        done = count;
        error = error_code;
    }
    std::weak_ptr<HidrawHidDevice> device_;
    uint8_t* buffer_;
    bool ended_ = false;
};

}  // namespace

HidrawHidDevice::HidrawHidDevice(std::string node, HIDD_ATTRIBUTES attributes, NoPermission no_permission,
                                 HidrawReportTransport::Opener opener)
    : node_(std::move(node)), attributes_(attributes), no_permission_(std::move(no_permission)),
      opener_(std::move(opener))
{
}

LONG HidrawHidDevice::open(DWORD, DWORD)
{
    if (gone_)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (!file_) {
        NodeProblem problem = NodeProblem::none;
        file_ = opener_(node_, problem);
        if (!file_) {
            if (problem == NodeProblem::no_permission) {
                if (no_permission_)
                    no_permission_(node_);
                return ERROR_ACCESS_DENIED;
            }
            return problem == NodeProblem::missing ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE;
        }
    } else if (opens_ == 0) {
        uint8_t stale[report_bytes];
        while (::read(file_->fd(), stale, sizeof stale) > 0) {
        }
    }
    opens_++;
    return ERROR_SUCCESS;
}

void HidrawHidDevice::close()
{
    if (opens_ > 0)
        opens_--;
}

DWORD HidrawHidDevice::gone_or(DWORD error)
{
    return gone_ || !file_ ? (DWORD)ERROR_DEVICE_NOT_CONNECTED : error;
}


bool HidrawHidDevice::try_read(uint8_t* buffer, DWORD& done, DWORD& error)
{
    done = 0;
    error = 0;
    if (gone_ || !file_) {
        error = ERROR_DEVICE_NOT_CONNECTED;
        return true;
    }
    uint8_t report[report_bytes - 1];
    ssize_t n = ::read(file_->fd(), report, sizeof report);
    if (n > 0) {
        std::memset(buffer, 0, report_bytes);
        std::memcpy(buffer + 1, report, (size_t)n);
        done = report_bytes;
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd node{file_->fd(), POLLIN, 0};
        if (::poll(&node, 1, 0) <= 0 || !(node.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
    }
    gone_ = true;  // EIO, ENODEV: unplugged; 0 or a hang-up: the other end closed
    error = ERROR_DEVICE_NOT_CONNECTED;
    return true;
}

std::shared_ptr<platform::PendingIo> HidrawHidDevice::start_read(uint8_t* buffer, DWORD count)
{
    if (gone_ || !file_)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_DEVICE_NOT_CONNECTED);
    if (!buffer || count < report_bytes)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_INVALID_USER_BUFFER);
    auto read = std::make_shared<HidrawRead>(weak_from_this(), buffer);
    read->finished();
    return read;
}

std::shared_ptr<platform::PendingIo> HidrawHidDevice::start_write(const uint8_t* bytes, DWORD count)
{
    if (gone_ || !file_)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_DEVICE_NOT_CONNECTED);
    if (!bytes || count != report_bytes)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_INVALID_USER_BUFFER);
    if (bytes[0] != 0)
        return std::make_shared<platform::FinishedIo>(false, 0, ERROR_INVALID_PARAMETER);
    ssize_t n = -1;
    for (int tries = 0; tries < 2; tries++) {
        n = ::write(file_->fd(), bytes, count);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
        pollfd waiting{file_->fd(), POLLOUT, 0};
        ::poll(&waiting, 1, (int)write_wait.count());
    }
    if (n == (ssize_t)count)
        return std::make_shared<platform::FinishedIo>(true, count);
    if (n < 0 && means_gone(errno))
        gone_ = true;
    return std::make_shared<platform::FinishedIo>(false, 0, gone_or(ERROR_GEN_FAILURE));
}

DWORD HidrawHidDevice::attributes(HIDD_ATTRIBUTES& attributes)
{
    if (gone_)
        return ERROR_DEVICE_NOT_CONNECTED;
    attributes = attributes_;
    return ERROR_SUCCESS;
}

DWORD HidrawHidDevice::feature_failure()
{
    if (means_gone(errno) && errno != EPIPE)
        gone_ = true;
    return gone_or(ERROR_GEN_FAILURE);
}

DWORD HidrawHidDevice::set_feature(const uint8_t* report, DWORD length)
{
    if (gone_ || !file_)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (DWORD refused = platform::check_feature_buffer(report, length, feature_bytes); refused != ERROR_SUCCESS)
        return refused;
    uint8_t buffer[feature_bytes];
    std::memcpy(buffer, report, feature_bytes);
    if (file_->ioctl(HIDIOCSFEATURE(feature_bytes), buffer) == (int)feature_bytes)
        return ERROR_SUCCESS;
    return feature_failure();
}

DWORD HidrawHidDevice::get_feature(uint8_t* report, DWORD length)
{
    if (gone_ || !file_)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (DWORD refused = platform::check_feature_buffer(report, length, feature_bytes); refused != ERROR_SUCCESS)
        return refused;
    int n = file_->ioctl(HIDIOCGFEATURE(feature_bytes), report);
    if (n >= 1)
        return ERROR_SUCCESS;
    return feature_failure();
}

}  // namespace linux_usb
