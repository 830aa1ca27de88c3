// Names of the USB and HID protocol for the emulator and the host models:
// request types and codes, descriptor types, feature selectors.
#pragma once

#include <cstdint>

namespace sim::usb {

// bmRequestType: direction, type, recipient.
inline constexpr std::uint8_t request_in = 0x80;
inline constexpr std::uint8_t request_type_mask = 0x60;
inline constexpr std::uint8_t request_standard = 0x00, request_class = 0x20, request_vendor = 0x40;
inline constexpr std::uint8_t to_device = 0x00, to_interface = 0x01, to_endpoint = 0x02;

// Standard requests.
inline constexpr std::uint8_t get_status = 0x00, clear_feature = 0x01, set_feature = 0x03, set_address = 0x05,
                              get_descriptor = 0x06, set_descriptor = 0x07, get_configuration = 0x08,
                              set_configuration = 0x09, get_interface = 0x0A, set_interface = 0x0B,
                              synch_frame = 0x0C;

// HID class requests.
inline constexpr std::uint8_t hid_get_report = 0x01, hid_set_idle = 0x0A, hid_set_report = 0x09;
inline constexpr std::uint8_t hid_feature_report = 0x03; // report type, in wValue's high byte

// Descriptor types.
inline constexpr std::uint8_t descriptor_device = 0x01, descriptor_configuration = 0x02, descriptor_string = 0x03,
                              descriptor_interface = 0x04, descriptor_endpoint = 0x05, descriptor_hid = 0x21,
                              descriptor_report = 0x22;

// Feature selectors.
inline constexpr std::uint8_t feature_endpoint_halt = 0, feature_device_remote_wakeup = 1;

// Interface class of HID.
inline constexpr std::uint8_t class_hid = 0x03;

} // namespace sim::usb
