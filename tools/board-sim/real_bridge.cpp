#include "real_bridge.h"

#include "firmware_download.h"
#include "hidraw_com_port.h"
#include "node_open.h"
#include "sysfs_discovery.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace board_sim {

namespace {

// The speed the pty starts at, as the host's terminal opens the port.
constexpr std::uint32_t initial_speed = 9600;

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

}  // namespace

RealBridgeServer::RealBridgeServer(RealBridgeOptions options, std::function<void(const std::string&)> say)
    : options_(std::move(options)), say_(std::move(say)), server_(std::make_unique<PtyComPort>(port_, initial_speed))
{
    say_("board-sim: COM port " + server_->device_path());
}

void RealBridgeServer::tell_no_permission(const std::string& node)
{
    if (told_.insert(node).second)
        say_("board-sim: no permission to open " + node + ": install " + linux_usb::udev_rule_file + " as " +
             linux_usb::udev_rules_dir + "60-tazlin.rules and plug the board in again");
}

void RealBridgeServer::step(Clock::time_point now)
{
    if (!serving_.empty() && !port_.connected()) {
        say_("board-sim: bridge " + serving_ + " gone, waiting for it to come back");
        port_.attach(nullptr);
        told_.erase(serving_);
        serving_.clear();
        told_waiting_ = true;
    }
    if (serving_.empty() && now >= next_scan_) {
        next_scan_ = now + options_.scan_interval;
        look_for_boards();
    }
    server_->poll();
    if (server_->speed() != speed_told_) {
        speed_told_ = server_->speed();
        say_("board-sim: speed " + std::to_string(speed_told_) + " bps");
    }
}

void RealBridgeServer::download_blank_boards()
{
    for (const linux_usb::FoundNode& blank : linux_usb::find_usb_devices(options_.root, usb_ids::blank_board)) {
        if (!downloaded_.insert(blank.node).second)
            continue;
        linux_usb::UsbfsEzusbDevice device(
            blank.node, [this](const std::string& node) { tell_no_permission(node); }, options_.open_usbfs);
        if (device.open(GENERIC_WRITE, FILE_SHARE_WRITE) != ERROR_SUCCESS)
            continue;
        std::string problem;
        if (download_bridge_firmware(device, problem))
            say_("board-sim: firmware downloaded into the blank board at " + blank.node);
        else
            say_("board-sim: blank board at " + blank.node + ": " + problem);
        device.close();
    }
}

std::string RealBridgeServer::bridge_node() const
{
    if (options_.node != "auto") {
        struct stat status;
        return stat(options_.node.c_str(), &status) == 0 ? options_.node : "";
    }
    auto bridges = linux_usb::find_hidraw_nodes(options_.root, usb_ids::bridge);
    return bridges.empty() ? "" : bridges.front().node;
}

void RealBridgeServer::look_for_boards()
{
    // A node gone is told again when it comes back (the rule may be in place
    // by then, or still not).
    std::erase_if(told_, [](const std::string& node) {
        struct stat status;
        return stat(node.c_str(), &status) != 0;
    });
    if (options_.download)
        download_blank_boards();
    std::string node = bridge_node();
    if (node.empty()) {
        if (!told_waiting_)
            say_("board-sim: waiting for a bridge");
        told_waiting_ = true;
        return;
    }
    bool refused_for_permission = false;
    auto com = linux_usb::make_hidraw_com_port(
        node,
        [&](const std::string& refused) {
            refused_for_permission = true;
            tell_no_permission(refused);
        },
        options_.open_hidraw);
    LONG result = com->open(GENERIC_READ | GENERIC_WRITE, 0);
    if (result == ERROR_SUCCESS) {
        port_.attach(com);
        serving_ = node;
        told_waiting_ = false;
        told_.erase(node);
        say_("board-sim: bridge " + node);
    } else if (result == ERROR_ACCESS_DENIED && !refused_for_permission && told_.insert(node).second) {
        say_("board-sim: " + node + " is in use by another program");
    }
}

bool wants_real_bridge(int argc, char** argv)
{
    bool real = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return false;  // the help tells both modes
        real = real || std::strcmp(argv[i], "--real-bridge") == 0;
    }
    return real;
}

bool parse_real_bridge(int argc, char** argv, RealBridgeOptions& options, std::string& problem)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--download") {
            options.download = true;
        } else if (arg == "--real-bridge" && i + 1 < argc) {
            options.node = argv[++i];
        } else {
            problem = arg == "--real-bridge" ? "missing value after --real-bridge"
                                             : "unknown option " + arg + " with --real-bridge";
            return false;
        }
    }
    options.root = linux_usb::usb_root_from_environment();
    return true;
}

int real_bridge_main(int argc, char** argv)
{
    RealBridgeOptions options;
    std::string problem;
    if (!parse_real_bridge(argc, argv, options, problem)) {
        std::fprintf(stderr, "board-sim: %s\nusage: board-sim --real-bridge auto|/dev/hidrawN [--download]\n",
                     problem.c_str());
        return 2;
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        RealBridgeServer server(options, [](const std::string& line) {
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        });
        while (!stop_requested) {
            server.step(RealBridgeServer::Clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "board-sim: %s\n", error.what());
        return 1;
    }
    std::fprintf(stdout, "board-sim: stopped\n");
    return 0;
}

}  // namespace board_sim
