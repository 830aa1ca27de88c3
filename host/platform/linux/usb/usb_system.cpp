#include "usb_system.h"

#include "hidraw_com_port.h"
#include "terminal_io.h"

namespace linux_usb {

UsbSystem::UsbSystem(Options options) : options_(std::move(options)) {}

void UsbSystem::install(platform::World& world)
{
    world_ = &world;
    world.failure_advice = host_not_found_advice();
    listing_ = std::make_unique<SerialMapListing>(world.registry(), options_.grace);
    ezusb_shown_.clear();
    com_shown_.clear();
    scan();
}

void UsbSystem::tell_no_permission(const std::string& node)
{
    if (options_.no_permission) {
        options_.no_permission(node);
    } else if (world_) {
        std::string message = host_permission_message(node);
        world_->console().write(message.data(), message.size());
        world_->console().flush();
    }
}

template <typename Make>
void UsbSystem::show(std::map<std::string, std::string>& shown, const std::map<std::string, std::string>& now,
                     Make make)
{
    for (auto it = shown.begin(); it != shown.end();) {
        auto still = now.find(it->first);
        if (still == now.end() || still->second != it->second) {
            world_->remove_device(it->first);
            it = shown.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [name, node] : now) {
        if (shown.count(name))
            continue;
        world_->add_device(name, make(node));
        shown[name] = node;
    }
}

void UsbSystem::scan()
{
    if (!world_)
        return;
    NoPermission no_permission = [this](const std::string& node) { tell_no_permission(node); };

    std::map<std::string, std::string> blanks;
    int index = 0;
    for (const FoundNode& found : find_usb_devices(options_.root, usb_ids::blank_board))
        blanks["\\\\.\\ezusb-" + std::to_string(index++)] = found.node;
    show(ezusb_shown_, blanks, [&](const std::string& node) {
        return std::make_shared<UsbfsEzusbDevice>(node, no_permission, options_.open_usbfs);
    });

    std::map<std::string, std::string> ports;
    for (const SerialMapListing::Listed& listed :
         listing_->update(find_hidraw_nodes(options_.root, usb_ids::bridge), world_->clock().now()))
        ports["\\\\.\\COM" + std::to_string(listed.port.com_number)] = listed.node.node;
    show(com_shown_, ports, [&](const std::string& node) {
        return make_hidraw_com_port(node, no_permission, options_.open_hidraw);
    });
}

UsbClock::UsbClock(std::shared_ptr<UsbSystem> system, platform::Nanoseconds scan_interval)
    : system_(std::move(system)), interval_(scan_interval), next_scan_(scan_interval)
{
}

void UsbClock::advance(platform::Nanoseconds duration)
{
    now_ += duration;
    if (now_ >= next_scan_) {
        next_scan_ = now_ + interval_;
        system_->scan();
    }
}

std::unique_ptr<platform::World> make_usb_world()
{
    UsbSystem::Options options;
    options.root = usb_root_from_environment();
    auto system = std::make_shared<UsbSystem>(options);
    auto world = std::make_unique<platform::World>(
        std::make_unique<platform::PacedClock>(std::make_unique<UsbClock>(system)),
        std::make_unique<platform::TerminalConsole>(), std::make_unique<platform::TerminalKeyboard>());
    world->exit_throws = false;
    // An idle terminal waits a millisecond a look instead of spinning on the
    // nodes: a USB frame, within which the board sends no second report.
    world->idle_key_wait = std::chrono::milliseconds(1);
    system->install(*world);
    return world;
}

}  // namespace linux_usb
