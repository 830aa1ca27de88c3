// A configuration block read as an operating system reads it: the header's
// type and length checked, the block cut to what the device sent of its
// wTotalLength, then every descriptor walked by its bLength. What the Linux
// kernel logs for a malformed block is logged here in its words, and the
// walk stops or skips where the kernel does.
#pragma once

#include "sim/usb/usb_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim::usb {

struct ParsedConfiguration {
    bool ok = false;                 // the header was a configuration descriptor
    std::uint8_t value = 0;          // bConfigurationValue
    // Those of each interface's alternate setting 0, the one a configured
    // device starts in.
    std::vector<EndpointInfo> endpoints;
    struct HidInterface {
        std::uint8_t interface = 0;
        std::uint16_t report_length = 0;
    };
    std::vector<HidInterface> hid_interfaces;
    std::vector<std::string> warnings; // one line each, as the kernel prints them
};

// `block` is what the full read returned; `index` the configuration's index.
ParsedConfiguration parse_configuration(const std::vector<std::uint8_t>& block, unsigned index = 0);

} // namespace sim::usb
