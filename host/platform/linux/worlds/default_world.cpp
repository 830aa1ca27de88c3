// The default world of tazlin-terminal, chosen by TAZLIN_BOARD: the machine's
// real boards (usb, usb_world.h), or the emulated board (blank, the default,
// or bridge; emulated_world.h, which reads the other settings). A setting it
// does not know ends the program with status 2.
#include "emulated_world.h"
#include "usb_world.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

std::unique_ptr<platform::World> make_default_world()
{
    const char* board = std::getenv("TAZLIN_BOARD");
    if (board && std::strcmp(board, "usb") == 0)
        return worlds::make_usb_world();
    drivers::EmulatedSystem::Options options;
    try {
        options = worlds::emulated_options_from_environment();
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "tazlin-terminal: %s\n", error.what());
        std::exit(2);
    }
    return worlds::make_emulated_world(options);
}

const bool registered = (platform::set_default_world_factory(make_default_world), true);

}  // namespace
