// The emulated world of tazlin-terminal: the real terminal as console and
// keyboard, and behind the Windows calls the emulated system (a board on the
// emulated USB bus, the driver models, a far end on the board's serial line),
// its emulated time paced to the wall clock. A pseudo-terminal far end tells
// on standard error where to open it.
#pragma once

#include <memory>

#include "emulated_system.h"
#include "world.h"

namespace worlds {

// The fixture from the Linux build's settings:
//   TAZLIN_BOARD     blank (default) | bridge
//   TAZLIN_FAR_END   loopback (default) | pty | none
//   TAZLIN_DRIVERS   vendor (default: the EZ-USB and HID virtual-COM-port
//                    drivers) | none (Windows' own HID class and WinUSB)
// An unknown value is an error (std::invalid_argument naming it).
drivers::EmulatedSystem::Options emulated_options_from_environment();

// The board plugged in before the program started (settled), installed into
// a World of the real terminal.
std::unique_ptr<platform::World> make_emulated_world(drivers::EmulatedSystem::Options options);

}  // namespace worlds
