#include "usb_world.h"

#include "program_world.h"
#include "sysfs_discovery.h"
#include "usb_system.h"

#include <cstdlib>
#include <cstring>

namespace worlds {

std::unique_ptr<platform::World> make_usb_world()
{
    using linux_usb::UsbSystem;
    UsbSystem::Options options;
    options.root = linux_usb::usb_root_from_environment();
    const char* drivers = std::getenv("TAZLIN_DRIVERS");
    options.vendor_drivers = !(drivers && std::strcmp(drivers, "none") == 0);
    auto system = std::make_shared<UsbSystem>(options);
    auto world = make_program_world(std::make_unique<linux_usb::UsbClock>(system));
    system->install(*world);
    return world;
}

}  // namespace worlds
