// The real terminal behind the console and keyboard: raw mode while the
// program runs, the user's settings back however it ends.
#include "terminal_io.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// The settings found at start, restored from exit handlers and signal
// handlers alike (tcsetattr is async-signal-safe).
struct termios saved_settings;
struct termios raw_settings;
volatile sig_atomic_t settings_saved = 0;
int saved_fd = 0;

void restore_terminal()
{
    if (settings_saved)
        tcsetattr(saved_fd, TCSANOW, &saved_settings);
}

void restore_and_reraise(int signal_number)
{
    restore_terminal();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Ctrl-Z: the user's settings while stopped, raw again when continued.
void restore_while_stopped(int)
{
    int saved_errno = errno;
    restore_terminal();
    raise(SIGSTOP);
    tcsetattr(saved_fd, TCSANOW, &raw_settings);
    errno = saved_errno;
}

void enter_raw_mode(int fd)
{
    if (tcgetattr(fd, &saved_settings) != 0)
        return;
    saved_fd = fd;
    settings_saved = 1;
    std::atexit(restore_terminal);
    raw_settings = saved_settings;
    raw_settings.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    raw_settings.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    raw_settings.c_cc[VMIN] = 1;
    raw_settings.c_cc[VTIME] = 0;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(signal_number, restore_and_reraise);
    std::signal(SIGTSTP, restore_while_stopped);
    tcsetattr(fd, TCSANOW, &raw_settings);
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd) : fd_(fd), terminal_(isatty(fd) == 1)
{
    if (terminal_)
        enter_raw_mode(fd);
}

TerminalKeyboard::~TerminalKeyboard()
{
    if (terminal_)
        restore_terminal();
}

void TerminalKeyboard::take_input()
{
    while (!at_end_) {
        struct pollfd ready = {fd_, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0 || !(ready.revents & (POLLIN | POLLHUP)))
            break;
        char buffer[256];
        ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            at_end_ = true;
            break;
        }
        pending_.append(typed_text_.convert(std::string_view(buffer, (size_t)count)));
        last_input_ = std::chrono::steady_clock::now();
    }
    if (pending_.empty())
        return;
    if (!terminal_) {
        std::vector<int> keys = decode_piped_keys(pending_);
        keys_.insert(keys_.end(), keys.begin(), keys.end());
        pending_.clear();
        return;
    }
    bool more_may_come = !at_end_ && std::chrono::steady_clock::now() - last_input_ < key_sequence_timeout;
    DecodedKeys decoded = decode_terminal_keys(pending_, more_may_come);
    keys_.insert(keys_.end(), decoded.keys.begin(), decoded.keys.end());
    pending_.erase(0, decoded.consumed);
}

// At the input's end the end itself waits, so that a program polling
// _kbhit meets it.
bool TerminalKeyboard::key_waiting()
{
    if (keys_.empty())
        take_input();
    return !keys_.empty() || exhausted();
}

int TerminalKeyboard::read_key()
{
    if (keys_.empty())
        return -1;
    int key = keys_.front();
    keys_.pop_front();
    return key;
}

bool TerminalKeyboard::exhausted() const
{
    return at_end_ && keys_.empty() && pending_.empty();
}

void TerminalConsole::write(const char* text, size_t text_bytes)
{
    std::string shown = shown_text_.convert(std::string_view(text, text_bytes));
    const char* bytes = shown.data();
    size_t count = shown.size();
    while (count > 0) {
        ssize_t written = ::write(1, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        count -= (size_t)written;
    }
}

}  // namespace platform
