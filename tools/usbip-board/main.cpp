// usbip-board: the emulated board served to a USB/IP client (vhci-hcd in a
// Linux guest, through QEMU's chardev socket), paced to the wall clock.
//
//   usbip-board --connect SOCKET [--board blank|bridge] [--far-end ...] [--far-end-speed BPS]
//   usbip-board --help
//
// SOCKET must exist when it starts (the client listens first); a SOCKET that
// does not, or is no socket, ends it with status 1, as a SOCKET that goes
// away later does (the client has ended). While the client refuses
// connections, usbip-board says so once and keeps trying.
//
// Once the emulated host has enumerated the board, usbip-board connects to
// SOCKET and serves the device there; when the board leaves the bus (its
// renumeration) it sends what completed before, closes the stream, and
// connects again once the board is back and enumerated, so that the client
// sees a disconnect and a new device. It prints the blank board's strings,
// a line for each of these,
// "usbip-board: bus reset" when the client's re-enumeration resets the
// board, and serves until SIGINT or SIGTERM. SIGUSR1 unplugs the board from
// the client as a cable pulled and plugged in again would: the stream
// closes and opens again a second later, and the client enumerates anew.
// A scripted far end's first unexpected byte is told on standard error
// (script_report.h).
#include "board_port.h"
#include "script_report.h"
#include "stream_socket.h"
#include "usbip_session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto slice = std::chrono::milliseconds(1);
// Behind the wall clock by more than this, the board does not race to catch up.
constexpr auto most_behind = std::chrono::milliseconds(50);
constexpr auto connect_retry = std::chrono::milliseconds(20);

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t unplug_requested = 0;

void request_stop(int) { stop_requested = 1; }
void request_unplug(int) { unplug_requested = 1; }

struct Options {
    std::string socket_path;
    usbip_board::BoardPort::Firmware firmware = usbip_board::BoardPort::Firmware::blank;
    far_end::FarEndChoice far_end;
};

const char usage_line[] = "usage: usbip-board --connect SOCKET [--board blank|bridge] %s\n"
                          "       usbip-board --help\n";

[[noreturn]] void usage(const std::string& problem)
{
    std::fprintf(stderr, "usbip-board: %s\n", problem.c_str());
    std::fprintf(stderr, usage_line, far_end::far_end_usage);
    std::exit(2);
}

[[noreturn]] void help()
{
    std::printf(usage_line, far_end::far_end_usage);
    std::printf("\n"
                "Serves the emulated board (blank, or running the bridge firmware) to a\n"
                "USB/IP client listening on the Unix socket SOCKET (QEMU's -chardev\n"
                "socket,server=on), paced to the wall clock. The stream closes when the board\n"
                "leaves the bus and opens again when it is back, as a renumeration shows.\n"
                "\n"
                "  --connect SOCKET       the client's listening socket (needed; it must exist)\n"
                "  --board blank|bridge   a board without firmware (default) or running the bridge\n"
                "%s"
                "  --help                 this text\n"
                "\n"
                "SIGUSR1 unplugs the board and plugs it in again a second later.\n"
                "SIGINT or SIGTERM stops it.\n",
                far_end::far_end_help);
    std::exit(0);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            help();
        bool known = arg == "--connect" || arg == "--board" || far_end::is_far_end_option(arg);
        if (!known)
            usage("unknown option " + arg);
        if (i + 1 >= argc)
            usage("missing value after " + arg);
        std::string value = argv[++i];
        if (arg == "--connect") {
            options.socket_path = value;
        } else if (arg == "--board") {
            if (value == "blank")
                options.firmware = usbip_board::BoardPort::Firmware::blank;
            else if (value == "bridge")
                options.firmware = usbip_board::BoardPort::Firmware::bridge;
            else
                usage("unknown board " + value);
        } else {
            try {
                far_end::take_far_end_option(arg, value, options.far_end);
            } catch (const std::invalid_argument& error) {
                usage(error.what());
            }
        }
    }
    if (options.socket_path.empty())
        usage("--connect SOCKET is needed");
    return options;
}

// The socket must be there before the board is: the client listens first.
void check_socket(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        std::fprintf(stderr, "usbip-board: no socket at %s (%s): start the client listening there first\n",
                     path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    if (!S_ISSOCK(status.st_mode)) {
        std::fprintf(stderr, "usbip-board: %s is not a socket\n", path.c_str());
        std::exit(1);
    }
}

void say(const char* format, auto... values)
{
    std::printf(("usbip-board: " + std::string(format) + "\n").c_str(), values...);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options = parse(argc, argv);
    check_socket(options.socket_path);
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::signal(SIGUSR1, request_unplug);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        usbip_board::BoardPort port(options.firmware, options.far_end);
        if (port.pty())
            say("far end %s", port.pty()->device_path().c_str());
        if (options.firmware == usbip_board::BoardPort::Firmware::blank)
            say("blank board strings: none");
        std::optional<far_end::ScriptReport> script_report;
        if (port.scripted())
            script_report.emplace(options.far_end.script);
        usbip_board::StreamSocket socket;
        int refusal_told = 0;
        std::unique_ptr<usbip::Session> session;
        unsigned attaches = 0, resets_told = 0;
        auto next_slice = Clock::now();
        auto next_connect = Clock::now();
        auto end_session = [&](const char* why) {
            say("detached (%s): %llu bytes in, %llu out", why, (unsigned long long)socket.bytes_read(),
                (unsigned long long)socket.bytes_written());
            session.reset();
            port.new_client();
        };
        while (!stop_requested) {
            auto now = Clock::now();
            if (!session && port.present() && now >= next_connect) {
                int refused = socket.connect(options.socket_path);
                if (refused == 0) {
                    port.new_client();
                    session = std::make_unique<usbip::Session>(port);
                    say("attached %04x:%04x (%u)", port.vendor_id(), port.product_id(), ++attaches);
                    refusal_told = 0;
                } else if (refused == ENOENT || refused == ENOTSOCK) {
                    std::fprintf(stderr, "usbip-board: the socket %s is gone: the client has ended\n",
                                 options.socket_path.c_str());
                    return 1;
                } else {
                    if (refused != refusal_told)
                        std::fprintf(stderr, "usbip-board: %s refuses the connection (%s); trying again\n",
                                     options.socket_path.c_str(), std::strerror(refused));
                    refusal_told = refused;
                    next_connect = now + connect_retry;
                }
            }
            if (unplug_requested) {
                unplug_requested = 0;
                if (session) {
                    socket.flush_and_close(1000);
                    end_session("unplugged on request");
                    next_connect = Clock::now() + std::chrono::seconds(1);
                }
            }
            if (session) {
                std::vector<std::uint8_t> input;
                bool alive = socket.read_available(input);
                try {
                    if (!input.empty())
                        session->feed(input.data(), input.size());
                } catch (const usbip::ProtocolError& error) {
                    say("broken stream: %s", error.what());
                    alive = false;
                }
                if (!alive) {
                    socket.close();
                    end_session(session->mid_command() ? "client closed mid-command" : "client closed");
                    next_connect = Clock::now() + std::chrono::seconds(1);
                }
            }
            if (now < next_slice) {
                pollfd p{socket.fd(), short(POLLIN | (socket.output_waiting() ? POLLOUT : 0)), 0};
                auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_slice - now).count();
                ::poll(&p, socket.open() ? 1 : 0, int(wait));
                continue;
            }
            next_slice = std::max(next_slice + slice, now - most_behind);
            port.run_for(sim::ticks_per_ms);
            if (script_report)
                if (auto told = script_report->update(*port.scripted()))
                    std::fprintf(stderr, "usbip-board: %s\n", told->c_str());
            if (port.bus_resets() != resets_told) {
                resets_told = port.bus_resets();
                say("bus reset (the client's re-enumeration, %u)", resets_told);
            }
            if (session && session->has_output())
                socket.write(session->take_output());
            if (session && !port.connected()) {
                socket.flush_and_close(1000);
                end_session("the device left the bus");
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "usbip-board: %s\n", error.what());
        return 1;
    }
    say("stopped");
    return 0;
}
