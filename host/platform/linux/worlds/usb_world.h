// The usb world of tazlin-terminal: the real terminal, real time, the
// machine's boards (usb_system.h; TAZLIN_USB_ROOT may point it at another
// root), with the vendor drivers or without (TAZLIN_DRIVERS=none).
#pragma once

#include <memory>

#include "world.h"

namespace worlds {

std::unique_ptr<platform::World> make_usb_world();

}  // namespace worlds
