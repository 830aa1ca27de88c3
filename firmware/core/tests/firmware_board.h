// The built firmware image on the emulated board, with the emulated USB host
// on its port: the one fixture of the tests that run the real firmware (the
// bridge's BridgeWorld builds on it).
//
// The board comes up as the chip does, on the bus with its default identity;
// start() releases the 8051 on the loaded image and runs until the host has
// enumerated the bridge. Names of the firmware's routines and variables are
// resolved through the linker map of the same build.
#pragma once

#include "linker_map.h"
#include "sim/board/board.h"
#include "sim/hid/bridge_hid_client.h"
#include "sim/usb/usb_host.h"
#include "sim/usb/usb_ids.h"

#include <cstdint>
#include <string>
#include <vector>

namespace firmware_test {


class FirmwareBoard {
public:
    FirmwareBoard();

    // Release the 8051 (CPUCS = `cpucs`, bit 3 doubling the clock) and run
    // until the bridge is enumerated; false on timeout.
    bool start(std::uint8_t cpucs = 0x00, sim::Ticks timeout = 10 * sim::ticks_per_second);
    // Release the 8051 and return at once.
    void release(std::uint8_t cpucs = 0x00);

    // Address of a firmware symbol (C name, without the leading underscore).
    std::uint16_t symbol(const std::string& name) const;
    std::uint8_t iram(const std::string& name) { return board.cpu().iram(static_cast<std::uint8_t>(symbol(name))); }

    bool run_until(const std::function<bool()>& done, sim::Ticks timeout) { return board.run_until(done, timeout); }
    sim::usb::UsbHost::ControlReply control(const sim::usb::SetupPacket& setup, std::vector<std::uint8_t> out = {})
    {
        return host.control_sync(setup, std::move(out));
    }

    sim::Scheduler scheduler;
    sim::Board board{scheduler};
    sim::usb::UsbHost host{scheduler};
    firmware_image_tool::LinkerSymbols symbols;
    std::vector<std::uint8_t> image;
};

} // namespace firmware_test
