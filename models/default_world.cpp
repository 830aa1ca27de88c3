// The default world of tazlin-terminal: the real terminal as console and
// keyboard, and behind the Windows calls the emulated system (a board on the
// emulated USB bus, the EZ-USB and HID virtual-COM-port driver models, a far
// end on the board's serial line), its emulated time paced to the wall clock.
// TAZLIN_BOARD and TAZLIN_FAR_END choose the fixture (emulated_system.h); a
// pseudo-terminal far end tells on standard error where to open it.
// TAZLIN_BOARD=usb chooses the real machine's boards instead (usb_system.h).
#include "emulated_system.h"
#include "terminal_io.h"
#include "usb_system.h"
#include "world.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

std::unique_ptr<platform::World> make_emulated_world()
{
    const char* board = std::getenv("TAZLIN_BOARD");
    if (board && std::strcmp(board, "usb") == 0)
        return linux_usb::make_usb_world();
    drivers::EmulatedSystem::Options options;
    try {
        options = drivers::EmulatedSystem::options_from_environment();
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "tazlin-terminal: %s\n", error.what());
        std::exit(2);
    }
    auto system = std::make_shared<drivers::EmulatedSystem>(options);
    // The board was plugged in before the program started.
    system->settle();
    if (system->pty())
        std::fprintf(stderr, "The board's serial line is at %s (%u bps, 8N1): open it with a terminal program.\n",
                     system->pty()->device_path().c_str(), (unsigned)options.far_end_speed);
    auto world = std::make_unique<platform::World>(
        std::make_unique<platform::PacedClock>(std::make_unique<drivers::BoardClock>(system)),
        std::make_unique<platform::TerminalConsole>(), std::make_unique<platform::TerminalKeyboard>());
    world->exit_throws = false;
    world->idle_key_wait = std::chrono::milliseconds(1);
    system->install(*world);
    return world;
}

const bool registered = (platform::set_default_world_factory(make_emulated_world), true);

}  // namespace
