#include "emulated_world.h"

#include "program_world.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace worlds {

namespace {

std::string environment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

drivers::EmulatedSystem::Options emulated_options_from_environment()
{
    using drivers::EmulatedSystem;
    EmulatedSystem::Options options;
    std::string board = environment("TAZLIN_BOARD", "blank");
    if (board == "blank")
        options.board = EmulatedSystem::BoardFixture::blank;
    else if (board == "bridge")
        options.board = EmulatedSystem::BoardFixture::bridge;
    else
        throw std::invalid_argument("TAZLIN_BOARD=" + board + ": expected blank, bridge or usb");
    std::string far_end = environment("TAZLIN_FAR_END", "loopback");
    std::optional<EmulatedSystem::FarEnd> kind = drivers::far_end_kind_named(far_end);
    if (!kind)
        throw std::invalid_argument("TAZLIN_FAR_END=" + far_end + ": expected loopback, pty or none");
    options.far_end = *kind;
    std::string drivers = environment("TAZLIN_DRIVERS", "vendor");
    if (drivers == "vendor")
        options.drivers = EmulatedSystem::Drivers::vendor;
    else if (drivers == "none")
        options.drivers = EmulatedSystem::Drivers::none;
    else
        throw std::invalid_argument("TAZLIN_DRIVERS=" + drivers + ": expected vendor or none");
    return options;
}

std::unique_ptr<platform::World> make_emulated_world(drivers::EmulatedSystem::Options options)
{
    auto system = std::make_shared<drivers::EmulatedSystem>(options);
    // The board was plugged in before the program started.
    system->settle();
    if (system->pty())
        std::fprintf(stderr, "The board's serial line is at %s (%u bps, 8N1): open it with a terminal program.\n",
                     system->pty()->device_path().c_str(), (unsigned)options.far_end_speed);
    auto world = make_program_world(std::make_unique<drivers::BoardClock>(system));
    system->install(*world);
    return world;
}

}  // namespace worlds
