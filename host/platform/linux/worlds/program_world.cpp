#include "program_world.h"

#include "terminal_io.h"

namespace worlds {

std::unique_ptr<platform::World> make_program_world(std::unique_ptr<platform::Clock> inner)
{
    auto world = std::make_unique<platform::World>(std::make_unique<platform::PacedClock>(std::move(inner)),
                                                   std::make_unique<platform::TerminalConsole>(),
                                                   std::make_unique<platform::TerminalKeyboard>());
    world->exit_throws = false;
    world->idle_key_wait = std::chrono::milliseconds(1);
    return world;
}

}  // namespace worlds
