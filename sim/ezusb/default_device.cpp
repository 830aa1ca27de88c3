#include "sim/ezusb/default_device.h"

#include <algorithm>

namespace sim::ezusb {

namespace {

std::vector<std::uint8_t> string_descriptor(const std::string& text)
{
    std::vector<std::uint8_t> d{std::uint8_t(2 + 2 * text.size()), 0x03};
    for (char c : text) {
        d.push_back(std::uint8_t(c));
        d.push_back(0);
    }
    return d;
}

} // namespace

std::vector<std::uint8_t> DefaultDevice::descriptor(std::uint8_t type, std::uint8_t index, bool& found) const
{
    found = true;
    std::uint8_t manufacturer = strings_ ? 1 : 0, product = strings_ ? 2 : 0;
    switch (type) {
    case 0x01:
        return {0x12, 0x01, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 0x40, std::uint8_t(vendor_id), std::uint8_t(vendor_id >> 8),
                std::uint8_t(product_id), std::uint8_t(product_id >> 8), 0x01, 0x00, manufacturer, product, 0x00, 0x01};
    case 0x02:
        if (index != 0) break;
        return {0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
                0x09, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00};
    case 0x03:
        if (!strings_) break;
        if (index == 0) return {0x04, 0x03, 0x09, 0x04};
        if (index == 1) return string_descriptor(strings_->manufacturer);
        if (index == 2) return string_descriptor(strings_->product);
        break;
    default:
        break;
    }
    found = false;
    return {};
}

DefaultDevice::Answer DefaultDevice::answer(const usb::SetupPacket& setup)
{
    Answer a;
    if ((setup.request_type & 0x60) != 0) { // class and vendor requests: the firmware's, and it is not running
        a.stall = true;
        return a;
    }
    switch (setup.request) {
    case 0x00: // GET_STATUS: bus powered, no wake-up, no halt
        a.data = {0x00, 0x00};
        break;
    case 0x01: // CLEAR_FEATURE
    case 0x03: // SET_FEATURE
        break;
    case 0x06: { // GET_DESCRIPTOR
        bool found = false;
        a.data = descriptor(std::uint8_t(setup.value >> 8), std::uint8_t(setup.value), found);
        a.stall = !found;
        break;
    }
    case 0x08: // GET_CONFIGURATION
        a.data = {configuration_};
        break;
    case 0x09: // SET_CONFIGURATION
        if (setup.value > 1) a.stall = true;
        else configuration_ = std::uint8_t(setup.value);
        break;
    case 0x0A: // GET_INTERFACE
        a.data = {0x00};
        break;
    case 0x0B: // SET_INTERFACE: only alternate setting 0 exists
        a.stall = setup.value != 0;
        break;
    default:
        a.stall = true;
        break;
    }
    if (!setup.device_to_host()) a.data.clear();
    if (a.data.size() > setup.length) a.data.resize(setup.length);
    return a;
}

} // namespace sim::ezusb
