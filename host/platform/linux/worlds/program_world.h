// The World of the program's own process, as every world here makes it: the
// real terminal as console and keyboard (terminal_io.h), the inner clock's
// time paced to the wall clock, exit() ending the process, and an idle
// terminal waiting a USB frame (1 ms) a look at the keyboard, within which
// the board sends no second report, instead of spinning.
#pragma once

#include <memory>

#include "world.h"

namespace worlds {

std::unique_ptr<platform::World> make_program_world(std::unique_ptr<platform::Clock> inner);

}  // namespace worlds
