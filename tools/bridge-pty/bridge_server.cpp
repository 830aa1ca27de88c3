#include "bridge_server.h"

#include "firmware_download.h"
#include "hidraw_com_port.h"
#include "node_open.h"
#include "sysfs_discovery.h"

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace bridge_pty {

namespace {

// The speed the pty starts at, as the host's terminal opens the port.
constexpr std::uint32_t initial_speed = 9600;

bool exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

std::string hex_identity(usb_ids::Identity identity)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", identity.vendor, identity.product);
    return text;
}

}  // namespace

BridgeServer::BridgeServer(BridgeServerOptions options, std::function<void(const std::string&)> say)
    : options_(std::move(options)), say_(std::move(say))
{
    // A node named that is there and no bridge's is refused before any pty
    // is told, so that nobody opens a COM port that will never serve.
    candidate_nodes();
    server_ = std::make_unique<pty_port::PtyComPort>(port_, initial_speed);
    say_("bridge-pty: COM port " + server_->device_path());
}

void BridgeServer::tell_no_permission(const std::string& node)
{
    if (told_.insert(node).second)
        say_("bridge-pty: " + linux_usb::permission_message(node));
}

void BridgeServer::step(Clock::time_point now)
{
    if (!serving_.empty() && !port_.connected()) {
        say_("bridge-pty: bridge " + serving_ + " gone, waiting for it to come back");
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
    // Told once a bridge has it: a speed set while none is there goes to
    // the next one served.
    if (!serving_.empty() && server_->speed() != speed_told_) {
        speed_told_ = server_->speed();
        say_("bridge-pty: speed " + std::to_string(speed_told_) + " bps");
    }
}

void BridgeServer::download_blank_boards()
{
    for (const linux_usb::FoundNode& blank : linux_usb::find_usb_devices(options_.root, usb_ids::blank_board)) {
        if (downloaded_.count(blank.node))
            continue;
        linux_usb::UsbfsEzusbDevice device(
            blank.node, [this](const std::string& node) { tell_no_permission(node); }, options_.open_usbfs);
        // Not opened (no permission yet, or gone): tried again at the next scan.
        if (device.open(GENERIC_WRITE, FILE_SHARE_WRITE) != ERROR_SUCCESS)
            continue;
        downloaded_.insert(blank.node);
        std::string problem;
        if (download_bridge_firmware(device, problem))
            say_("bridge-pty: firmware downloaded into the blank board at " + blank.node);
        else
            say_("bridge-pty: blank board at " + blank.node + ": " + problem);
        device.close();
    }
}

std::vector<std::string> BridgeServer::candidate_nodes() const
{
    std::vector<std::string> nodes;
    if (options_.node != "auto") {
        if (!exists(options_.node))
            return nodes;
        std::optional<linux_usb::HidDevice> device = linux_usb::hid_device_of(options_.root, options_.node);
        if (!device)
            throw std::runtime_error(options_.node + " is not a hidraw node: name a bridge's /dev/hidrawN, or auto");
        if (!linux_usb::is_usb_bridge(*device))
            throw std::runtime_error(options_.node + " is the hidraw node of another device (" +
                                     hex_identity(device->identity) + "), not a bridge (" +
                                     hex_identity(usb_ids::bridge) + "): not served");
        nodes.push_back(options_.node);
        return nodes;
    }
    for (const linux_usb::FoundNode& bridge : linux_usb::find_hidraw_nodes(options_.root, usb_ids::bridge))
        nodes.push_back(bridge.node);
    return nodes;
}

bool BridgeServer::serve(const std::string& node)
{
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
        say_("bridge-pty: bridge " + node);
        return true;
    }
    if (result == ERROR_ACCESS_DENIED && !refused_for_permission && told_.insert(node).second)
        say_("bridge-pty: " + node + " is in use by another program");
    return false;
}

void BridgeServer::look_for_boards()
{
    // A node gone is told again when it comes back (the rule may be in place
    // by then, or still not).
    std::erase_if(told_, [](const std::string& node) { return !exists(node); });
    std::erase_if(downloaded_, [](const std::string& node) { return !exists(node); });
    if (options_.download)
        download_blank_boards();
    std::vector<std::string> nodes = candidate_nodes();
    for (const std::string& node : nodes)
        if (serve(node))
            return;
    if (nodes.empty() && !told_waiting_)
        say_("bridge-pty: waiting for a bridge");
    told_waiting_ = told_waiting_ || nodes.empty();
}

}  // namespace bridge_pty
