// The device the chip presents by itself before its firmware takes over
// (USBCS RENUM = 0): the chip answers the standard requests from built-in
// descriptors.
//
// Device descriptor: USB 1.1, class 0xFF, 64-byte EP0, vendor 0x0547 and
// product 0x2131 (the chip's default identity), bcdDevice 0x0001, one
// configuration, and iManufacturer, iProduct and iSerialNumber 0: the chip
// has no strings and stalls every string request.
//
// Configuration 1, as the chip's table gives it: wTotalLength 0x00DA, one
// interface, bmAttributes 0x80 (bus powered), MaxPower 0x32 (100 mA);
// interface 0 alternate setting 0 has no endpoints, class, subclass and
// protocol 0xFF. The rest of the 218 bytes are the interface's further
// alternate settings, whose endpoints the table available here does not
// list; this model's choice fills them with two settings that fit the
// length and a host's parser: setting 1 with EP1 IN and OUT (interrupt, 64
// bytes, every 10 ms) and EP2-EP7 IN and OUT (bulk, 64 bytes), 14
// endpoints; setting 2 with EP2-EP7 IN and OUT alone (bulk, 64 bytes).
// SET_INTERFACE selects one of the three, GET_INTERFACE reports it, and
// nothing here moves data on them.
//
// Strings: only a test's board fixture gives a manufacturer and a product
// (then iManufacturer = 1, iProduct = 2 and string 0 lists language 0x0409,
// whatever language is asked).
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
    std::uint8_t alternate_setting() const { return alternate_setting_; }
    // A bus reset or a detach returns the device to the unconfigured state.
    void reset()
    {
        configuration_ = 0;
        alternate_setting_ = 0;
    }

private:
    std::vector<std::uint8_t> descriptor(std::uint8_t type, std::uint8_t index, bool& found) const;

    std::optional<DefaultStrings> strings_;
    std::uint8_t configuration_ = 0;
    std::uint8_t alternate_setting_ = 0;
};

} // namespace sim::ezusb
