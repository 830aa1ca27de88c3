#include "hidraw_report_transport.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace linux_usb {

namespace {
constexpr std::uint8_t no_report_number = 0;
// A report read whole, with room for a longer one than the bridge sends.
constexpr size_t read_buffer = 256;
}  // namespace

std::unique_ptr<HidrawFile> HidrawReportTransport::open_hidraw(const std::string& node, NodeProblem& problem)
{
    OpenedNode opened = open_node(node, O_RDWR | O_NONBLOCK);
    problem = opened.problem;
    return opened.fd < 0 ? nullptr : std::make_unique<HidrawFile>(opened.fd);
}

std::atomic<std::size_t> HidrawReportTransport::most_ever_waiting_ = 0;
std::atomic<std::uint64_t> HidrawReportTransport::reports_dropped_ = 0;

HidrawReportTransport::HidrawReportTransport(std::string node, NoPermission no_permission, Opener opener)
    : node_(std::move(node)), no_permission_(std::move(no_permission)), opener_(std::move(opener))
{
}

HidrawReportTransport::~HidrawReportTransport()
{
    close();
}

void HidrawReportTransport::read_node()
{
    while (!gone_) {
        std::uint8_t report[read_buffer];
        ssize_t n = ::read(file_->fd(), report, sizeof report);
        if (n > 0) {
            if (waiting_.size() >= waiting_limit) {
                reports_dropped_++;
                continue;
            }
            waiting_.emplace_back(report, report + n);
            if (waiting_.size() > most_ever_waiting_)
                most_ever_waiting_ = waiting_.size();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            gone_ = true;  // EIO, ENODEV: unplugged; 0: the other end hung up
        return;
    }
}

void HidrawReportTransport::read_while_open()
{
    while (!gone_) {
        pollfd waiting[2] = {{file_->fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0 && errno != EINTR)
            return;
        if (waiting[1].revents)
            return;
        if (waiting[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            gone_ = true;
        if (waiting[0].revents & POLLIN) {
            std::lock_guard<std::mutex> lock(mutex_);
            read_node();
        }
    }
}

void HidrawReportTransport::stop_reader()
{
    if (reader_.joinable()) {
        (void)!::write(wake_[1], "", 1);
        reader_.join();
    }
    for (int& end : wake_) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

LONG HidrawReportTransport::open(Listener& listener)
{
    NodeProblem problem = NodeProblem::none;
    std::unique_ptr<HidrawFile> file = opener_(node_, problem);
    if (!file) {
        if (problem == NodeProblem::no_permission) {
            if (no_permission_)
                no_permission_(node_);
            return ERROR_ACCESS_DENIED;
        }
        return problem == NodeProblem::missing ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE;
    }
    if (flock(file->fd(), LOCK_EX | LOCK_NB) != 0)
        return ERROR_ACCESS_DENIED;
    file_ = std::move(file);
    listener_ = &listener;
    gone_ = false;
    receiving_ = false;
    waiting_.clear();
    if (pipe2(wake_, O_CLOEXEC) == 0)
        reader_ = std::thread([this] { read_while_open(); });
    return ERROR_SUCCESS;
}

void HidrawReportTransport::close()
{
    stop_reader();
    file_.reset();  // the lock goes with the node
    listener_ = nullptr;
    waiting_.clear();
}

bool HidrawReportTransport::set_feature_report(const bridge_com::FeatureReport& report)
{
    if (!connected())
        return false;
    std::uint8_t buffer[1 + bridge_com::feature_report_length] = {no_report_number};
    std::copy(report.begin(), report.end(), buffer + 1);
    return file_->ioctl(HIDIOCSFEATURE(sizeof buffer), buffer) == (int)sizeof buffer;
}

void HidrawReportTransport::send_out_report(const bridge_com::Report& report)
{
    std::uint8_t buffer[1 + bridge_com::report_length] = {no_report_number};
    std::copy(report.begin(), report.end(), buffer + 1);
    ssize_t n = -1;
    for (int tries = 0; connected() && tries < 2; tries++) {
        n = ::write(file_->fd(), buffer, sizeof buffer);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
        pollfd waiting{file_->fd(), POLLOUT, 0};
        ::poll(&waiting, 1, 5000);
    }
    bool ok = n == (ssize_t)sizeof buffer;
    if (n < 0 && errno != EAGAIN && errno != EINTR)
        gone_ = true;
    if (listener_)
        listener_->out_report_done(ok);
}

void HidrawReportTransport::pump()
{
    if (!file_)
        return;
    std::deque<InReport> arrived;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        read_node();
        if (receiving_)
            arrived.swap(waiting_);
    }
    // Handed over one by one: the listener may stop receiving midway.
    while (!arrived.empty() && listener_) {
        listener_->in_report(arrived.front().data(), arrived.front().size());
        arrived.pop_front();
        if (!receiving_ && !arrived.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_.insert(waiting_.begin(), arrived.begin(), arrived.end());
            return;
        }
    }
}

bool HidrawReportTransport::wait(const std::function<bool()>& done, std::chrono::nanoseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done() && connected()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waiting{file_->fd(), POLLIN, 0};
        ::poll(&waiting, 1, (int)std::min<long long>(left.count(), 10));
        pump();
    }
    return done();
}

}  // namespace linux_usb
