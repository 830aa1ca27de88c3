// Who has a pseudo-terminal's slave open besides its server: the opens and
// closes of the node that inotify reports (the server's own open, made
// before the watch, is not counted). A process killed counts as closed, as
// the kernel closes its files. Without inotify every moment counts as one
// client being there.
#pragma once

#include <string>

namespace pty_port {

class PtyClients {
public:
    explicit PtyClients(const std::string& slave_path);
    ~PtyClients();
    PtyClients(const PtyClients&) = delete;
    PtyClients& operator=(const PtyClients&) = delete;

    // Take in the opens and closes reported so far; the number of opens now.
    int update();

private:
    int inotify_fd_ = -1;
    int open_ = 0;
};

}  // namespace pty_port
