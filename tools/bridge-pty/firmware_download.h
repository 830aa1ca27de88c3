// The bridge firmware downloaded into a blank board, as the host's
// load_firmware does for a board that needs it: through the EZ-USB driver's
// control codes on the board's device (on Linux, its usbfs node), hold the
// 8051 in reset (CPUCS = 1), write the 4096-byte block that begins with
// firmware_image from address 0, and release it (CPUCS = 0). The board then
// leaves the bus and comes back as the bridge.
#pragma once

#include "device.h"

#include <string>

namespace bridge_pty {

// device: open already. False with the step that failed in problem.
bool download_bridge_firmware(platform::Device& device, std::string& problem);

}  // namespace bridge_pty
