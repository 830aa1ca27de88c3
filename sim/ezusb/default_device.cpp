#include "sim/ezusb/default_device.h"

#include "sim/usb/usb_ids.h"
#include "sim/usb/usb_protocol.h"

#include <algorithm>

namespace sim::ezusb {

namespace {

std::vector<std::uint8_t> string_descriptor(const std::string& text)
{
    std::vector<std::uint8_t> d{std::uint8_t(2 + 2 * text.size()), usb::descriptor_string};
    for (char c : text) {
        d.push_back(std::uint8_t(c));
        d.push_back(0);
    }
    return d;
}

constexpr std::uint8_t alternate_settings = 3;

void add_interface(std::vector<std::uint8_t>& d, std::uint8_t alternate, std::uint8_t endpoints)
{
    d.insert(d.end(), {0x09, usb::descriptor_interface, 0x00, alternate, endpoints, 0xFF, 0xFF, 0xFF, 0x00});
}

void add_endpoint(std::vector<std::uint8_t>& d, std::uint8_t address, std::uint8_t attributes, std::uint8_t interval)
{
    d.insert(d.end(), {0x07, usb::descriptor_endpoint, address, attributes, 0x40, 0x00, interval});
}

// EP2-EP7, OUT and IN, bulk, 64 bytes.
void add_bulk_endpoints(std::vector<std::uint8_t>& d)
{
    for (std::uint8_t n = 2; n <= 7; ++n) {
        add_endpoint(d, n, 0x02, 0);
        add_endpoint(d, std::uint8_t(0x80 | n), 0x02, 0);
    }
}

// The whole configuration block (default_device.h tells what is the chip's
// and what is this model's choice).
std::vector<std::uint8_t> make_configuration()
{
    std::vector<std::uint8_t> d{0x09, usb::descriptor_configuration, 0xDA, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32};
    add_interface(d, 0, 0);
    add_interface(d, 1, 14);
    add_endpoint(d, 0x01, 0x03, 10);
    add_endpoint(d, 0x81, 0x03, 10);
    add_bulk_endpoints(d);
    add_interface(d, 2, 12);
    add_bulk_endpoints(d);
    return d;
}

} // namespace

std::vector<std::uint8_t> DefaultDevice::descriptor(std::uint8_t type, std::uint8_t index, bool& found) const
{
    found = true;
    std::uint8_t manufacturer = strings_ ? 1 : 0, product = strings_ ? 2 : 0;
    switch (type) {
    case usb::descriptor_device:
        return {0x12, 0x01, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 0x40, std::uint8_t(usb_ids::blank_board.vendor), std::uint8_t(usb_ids::blank_board.vendor >> 8),
                std::uint8_t(usb_ids::blank_board.product), std::uint8_t(usb_ids::blank_board.product >> 8), 0x01, 0x00, manufacturer, product, 0x00, 0x01};
    case usb::descriptor_configuration:
        if (index != 0) break;
        return make_configuration();
    case usb::descriptor_string:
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
    if ((setup.request_type & usb::request_type_mask) != usb::request_standard) { // class and vendor requests: the firmware's, and it is not running
        a.stall = true;
        return a;
    }
    switch (setup.request) {
    case usb::get_status: // bus powered, no wake-up, no halt
        a.data = {0x00, 0x00};
        break;
    case usb::clear_feature:
    case usb::set_feature:
        break;
    case usb::get_descriptor: {
        bool found = false;
        a.data = descriptor(std::uint8_t(setup.value >> 8), std::uint8_t(setup.value), found);
        a.stall = !found;
        break;
    }
    case usb::get_configuration:
        a.data = {configuration_};
        break;
    case usb::set_configuration:
        if (setup.value > 1) a.stall = true;
        else {
            configuration_ = std::uint8_t(setup.value);
            alternate_setting_ = 0;
        }
        break;
    case usb::get_interface:
        a.data = {alternate_setting_};
        break;
    case usb::set_interface:
        if (setup.value >= alternate_settings || setup.index != 0) a.stall = true;
        else alternate_setting_ = std::uint8_t(setup.value);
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
