// The device the chip presents by itself before its firmware takes over
// (USBCS RENUM = 0): the chip answers the standard requests from built-in
// descriptors.
//
// Device descriptor: USB 1.1, class 0xFF, 64-byte EP0, vendor 0x0547 and
// product 0x2131 (the Anchor/Cypress AN2131 defaults), bcdDevice 0x0001, one
// configuration. Configuration 1: 18 bytes, one vendor-class interface with no
// endpoints, bus powered, 100 mA (the real chip lists more alternate settings
// of its interface; nothing here uses them). Strings: a board fixture may give
// a manufacturer and a product (then iManufacturer = 1, iProduct = 2 and
// string 0 lists language 0x0409, whatever language is asked); without them
// both indexes are 0 and every string request is stalled.
#pragma once

#include "sim/usb/device_port.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::ezusb {

struct DefaultStrings {
    std::string manufacturer;
    std::string product;
};

class DefaultDevice {
public:
    void set_strings(std::optional<DefaultStrings> strings) { strings_ = std::move(strings); }

    // The chip's answer to a request: the data stage to send (cut to wLength;
    // empty for a request without one), or a stall.
    struct Answer {
        bool stall = false;
        std::vector<std::uint8_t> data;
    };
    Answer answer(const usb::SetupPacket& setup);

    std::uint8_t configuration() const { return configuration_; }
    // A bus reset or a detach returns the device to the unconfigured state.
    void reset() { configuration_ = 0; }

private:
    std::vector<std::uint8_t> descriptor(std::uint8_t type, std::uint8_t index, bool& found) const;

    std::optional<DefaultStrings> strings_;
    std::uint8_t configuration_ = 0;
};

} // namespace sim::ezusb
