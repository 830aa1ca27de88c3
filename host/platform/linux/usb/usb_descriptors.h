// The endpoints a usbfs node's descriptors offer.
//
// Reading a usbfs node gives the device descriptor followed by each
// configuration with its interface, class and endpoint descriptors. The
// endpoints taken are those of alternate setting 0 of every interface of the
// first configuration (boards of this kind have one), in descriptor order:
// what a freshly configured device has active.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace linux_usb {

struct UsbEndpoint {
    std::uint8_t interface_number = 0;
    std::uint8_t address = 0;  // bit 7: IN
    std::uint8_t attributes = 0;
    std::uint16_t max_packet = 0;
};

std::vector<UsbEndpoint> first_configuration_endpoints(const std::vector<std::uint8_t>& descriptors);

}  // namespace linux_usb
