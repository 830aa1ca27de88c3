#include "pty_clients.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace pty_port {

PtyClients::PtyClients(const std::string& slave_path)
{
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ >= 0 && inotify_add_watch(inotify_fd_, slave_path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        close(inotify_fd_);
        inotify_fd_ = -1;
    }
    if (inotify_fd_ < 0)
        open_ = 1;
}

PtyClients::~PtyClients()
{
    if (inotify_fd_ >= 0)
        close(inotify_fd_);
}

int PtyClients::update()
{
    if (inotify_fd_ < 0)
        return open_;
    alignas(inotify_event) char events[4096];
    for (;;) {
        ssize_t n = read(inotify_fd_, events, sizeof events);
        if (n <= 0)
            return open_;
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->mask & IN_OPEN)
                open_++;
            if ((event->mask & IN_CLOSE) && open_ > 0)
                open_--;
            at += sizeof(inotify_event) + event->len;
        }
    }
}

}  // namespace pty_port
