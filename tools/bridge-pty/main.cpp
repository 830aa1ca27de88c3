// bridge-pty: a real bridge's hidraw node served on a pseudo-terminal
// (bridge_server.h), so that any serial program works with the real board
// on Linux as with the emulated one behind board-sim.
//
//   bridge-pty [--bridge auto|/dev/hidrawN] [--download]
//   bridge-pty --help
//
// It serves until SIGINT or SIGTERM, then tells the most IN reports that
// waited to be read at once (and any dropped past the transport's limit)
// and "bridge-pty: stopped", status 0; a
// node named that is not a bridge's ends it with status 1, a bad command
// line with status 2. TAZLIN_USB_ROOT points discovery at another root.
#include "bridge_server.h"
#include "hidraw_report_transport.h"
#include "sysfs_discovery.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

const char usage_line[] = "usage: bridge-pty [--bridge auto|/dev/hidrawN] [--download]\n"
                          "       bridge-pty --help\n";

[[noreturn]] void usage(const std::string& problem)
{
    std::fprintf(stderr, "bridge-pty: %s\n%s", problem.c_str(), usage_line);
    std::exit(2);
}

[[noreturn]] void help()
{
    std::printf("%s", usage_line);
    std::printf(
        "\n"
        "Serves a real Tazlin bridge (USB 04b4:5502, through its hidraw node) on a\n"
        "pseudo-terminal: open the path it prints with any terminal program. The speed\n"
        "set on that terminal goes to the bridge. The pseudo-terminal stays while the\n"
        "board is unplugged; a board plugged in again is served at the speed set.\n"
        "\n"
        "  --bridge auto          the first bridge plugged in that no other program holds\n"
        "                         (default); waits for one, and again when it is unplugged\n"
        "  --bridge /dev/hidrawN  that node only, if it is a bridge's\n"
        "  --download             give each blank board (USB 0547:2131) the bridge\n"
        "                         firmware first, through its usbfs node\n"
        "  --help                 this text\n"
        "\n"
        "Access to the nodes without root: install udev/60-tazlin.rules (see its head).\n"
        "SIGINT or SIGTERM stops it.\n");
    std::exit(0);
}

bridge_pty::BridgeServerOptions parse(int argc, char** argv)
{
    bridge_pty::BridgeServerOptions options;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            help();
        else if (arg == "--download")
            options.download = true;
        else if (arg == "--bridge" && i + 1 < argc)
            options.node = argv[++i];
        else if (arg == "--bridge")
            usage("missing value after --bridge");
        else
            usage("unknown option " + arg);
    }
    options.root = linux_usb::usb_root_from_environment();
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    bridge_pty::BridgeServerOptions options = parse(argc, argv);
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        bridge_pty::BridgeServer server(options, [](const std::string& line) {
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        });
        while (!stop_requested) {
            server.step(bridge_pty::BridgeServer::Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bridge-pty: %s\n", error.what());
        return 1;
    }
    std::fprintf(stdout, "bridge-pty: IN reports waiting to be read: at most %zu at once, %llu dropped\n",
                 linux_usb::HidrawReportTransport::most_ever_waiting(),
                 (unsigned long long)linux_usb::HidrawReportTransport::reports_dropped());
    std::fprintf(stdout, "bridge-pty: stopped\n");
    return 0;
}
