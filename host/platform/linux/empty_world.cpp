// The default world of tazlin-terminal until the emulated board and the
// driver models stand behind it: the real terminal, real-time pacing, a
// standard user, an empty serial-port map and no devices. The program then
// finds no board and no port, and ends after its seven scans.
#include <memory>

#include "terminal_io.h"
#include "world.h"

namespace {

std::unique_ptr<platform::World> make_empty_world()
{
    auto world = std::make_unique<platform::World>(
        std::make_unique<platform::PacedClock>(std::make_unique<platform::ManualClock>()),
        std::make_unique<platform::TerminalConsole>(), std::make_unique<platform::TerminalKeyboard>());
    world->exit_throws = false;
    world->idle_key_wait = std::chrono::milliseconds(1);
    world->registry().create_key(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    return world;
}

const bool registered = (platform::set_default_world_factory(make_empty_world), true);

}  // namespace
