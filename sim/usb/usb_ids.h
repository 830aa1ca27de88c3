// The two USB identities the system meets, in one place: the EZ-USB chip's
// own default device (a blank board, served by the EZ-USB driver) and the
// bridge the firmware turns it into (served by the HID virtual-COM-port
// driver). The udev rules in udev/60-tazlin.rules name the same numbers.
#pragma once

#include <cstdint>

namespace usb_ids {

struct Identity {
    std::uint16_t vendor;
    std::uint16_t product;
};

// The AN2131's default device: what a board shows before any firmware runs.
inline constexpr Identity blank_board{0x0547, 0x2131};
// The running bridge: a HID device with 64-byte reports.
inline constexpr Identity bridge{0x04B4, 0x5502};

}  // namespace usb_ids
