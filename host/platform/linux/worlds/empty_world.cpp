// The world of tazlin-terminal-empty-world: the real terminal, real-time
// pacing, a standard user, an empty serial-port map and no devices. The
// program then finds no board and no port, and ends after its seven scans.
#include <memory>

#include "program_world.h"

namespace {

std::unique_ptr<platform::World> make_empty_world()
{
    auto world = worlds::make_program_world(std::make_unique<platform::ManualClock>());
    world->registry().create_key(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    return world;
}

const bool registered = (platform::set_default_world_factory(make_empty_world), true);

}  // namespace
