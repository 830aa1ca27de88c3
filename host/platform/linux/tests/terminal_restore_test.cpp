// The real keyboard on a pseudo-terminal: raw mode while it reads, keys
// decoded with the lone-ESC timeout, and the terminal's settings given back
// however the program ends (exit, Ctrl-C, SIGTERM).
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "terminal_io.h"

namespace {

enum class Ending { exit_call, interrupt, terminate };

// In the child: read three keys from the terminal, report them, then end.
[[noreturn]] void run_child(int slave, Ending ending)
{
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    {
        platform::TerminalKeyboard keyboard(0);
        std::string report = "R";
        (void)!write(1, report.data(), report.size());
        std::string keys;
        while (keys.size() < 3) {
            if (keyboard.key_waiting())
                keys.push_back((char)keyboard.read_key());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        (void)!write(1, keys.data(), keys.size());
        if (ending == Ending::exit_call)
            std::exit(7);
        for (;;)
            pause();
    }
}

// Read from fd until count bytes came or 5 s passed.
std::string read_bytes(int fd, size_t count)
{
    std::string bytes;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0) {
            char buffer[64];
            ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0)
                break;
            bytes.append(buffer, (size_t)n);
        }
    }
    return bytes;
}

TEST(TerminalRestoreTest, RawWhileReadingAndRestoredHoweverItEnds)
{
    const struct {
        Ending ending;
        int signal_number;  // 0: the child ends by exit(7)
    } cases[] = {{Ending::exit_call, 0}, {Ending::interrupt, SIGINT}, {Ending::terminate, SIGTERM}};
    for (const auto& c : cases) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios before;
        ASSERT_EQ(tcgetattr(master, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            run_child(slave, c.ending);
        close(slave);

        ASSERT_EQ(read_bytes(master, 1), "R");
        struct termios during;
        tcgetattr(master, &during);
        EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
        EXPECT_TRUE(during.c_lflag & ISIG) << "Ctrl-C must still interrupt";
        // An arrow, then a lone ESC that only the timeout tells from a sequence.
        std::string typed = "\x1b[A\x1b";
        (void)!write(master, typed.data(), typed.size());
        EXPECT_EQ(read_bytes(master, 3), "\xE0\x48\x1b");
        if (c.signal_number)
            kill(child, c.signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.signal_number) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
        }
        struct termios after;
        tcgetattr(master, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        close(master);
    }
}

TEST(TerminalRestoreTest, UsersSettingsWhileStoppedAndRawAgainWhenContinued)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    tcgetattr(master, &before);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        run_child(slave, Ending::interrupt);
    close(slave);
    ASSERT_EQ(read_bytes(master, 1), "R");

    kill(child, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    struct termios stopped;
    tcgetattr(master, &stopped);
    EXPECT_EQ(stopped.c_lflag, before.c_lflag);

    kill(child, SIGCONT);
    struct termios continued;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        tcgetattr(master, &continued);
    } while ((continued.c_lflag & ICANON) && std::chrono::steady_clock::now() < deadline);
    EXPECT_FALSE(continued.c_lflag & (ICANON | ECHO));
    kill(child, SIGINT);
    waitpid(child, &status, 0);
    close(master);
}

}  // namespace
