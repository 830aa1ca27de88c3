// The EZ-USB driver's control codes and the USB requests each one stands
// for, in one place for every device that plays the driver: the model on the
// emulated bus and the usbfs device on a real one. Each backend only carries
// these requests out.
//   - vendor request: the 10-byte record (request, padding, value, index,
//     length, direction, data byte) as one control transfer, bmRequestType
//     0x40 for direction 0 and 0xC0 for 1; a data stage to the device carries
//     the record's one data byte, so a length above 1 is refused; a data
//     stage from the device fills the output buffer;
//   - download: the firmware-load request 0xA0 writing the block into the
//     8051 memory from address 0, in chunks of 1024 bytes (the block must end
//     at or below 0x10000);
//   - get string: GET_DESCRIPTOR of the string with the record's index and
//     language id, wLength the output buffer's size;
//   - reset pipe, bulk write, bulk read: the input is the 4-byte pipe number,
//     the index of an endpoint in the device's list of them (CLEAR_FEATURE
//     ENDPOINT_HALT, or the transfer on that endpoint).
// A malformed record or buffer yields no request: the call fails without
// reaching the board.
// The release (the load request writing 0 to CPUCS) starts the 8051 at its
// data stage, and the bridge firmware then takes the board off the bus: a
// host that finishes the status stage too late (through a hub, a busy
// controller) sees the request fail although the board runs. So, as loaders
// of this chip do, a release whose request fails counts as done when the
// board leaves the bus within release_leave_wait_ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ezusb_requests {

inline constexpr std::uint32_t ioctl_vendor_request = 0x00222014;
inline constexpr std::uint32_t ioctl_download = 0x0022201C;
inline constexpr std::uint32_t ioctl_reset_pipe = 0x00222035;
inline constexpr std::uint32_t ioctl_get_string = 0x00222044;
inline constexpr std::uint32_t ioctl_bulk_write = 0x00222051;
inline constexpr std::uint32_t ioctl_bulk_read = 0x0022204E;

inline constexpr std::uint8_t firmware_load_request = 0xA0;
inline constexpr std::size_t download_chunk = 1024;
inline constexpr std::uint32_t download_limit = 0x10000;
inline constexpr std::uint16_t cpucs_address = 0x7F92;
inline constexpr unsigned release_leave_wait_ms = 2000;

struct ControlRequest {
    std::uint8_t request_type = 0;  // bit 7: data stage to the host
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    std::vector<std::uint8_t> data;  // the data stage to the device
    bool to_host() const { return request_type & 0x80; }
};

std::optional<ControlRequest> vendor_request(const std::uint8_t* in, std::uint32_t in_bytes, std::uint32_t out_bytes);
std::optional<std::vector<ControlRequest>> download(const std::uint8_t* block, std::uint32_t length);
std::optional<ControlRequest> get_string(const std::uint8_t* in, std::uint32_t in_bytes, std::uint32_t out_bytes);
// Whether request releases the 8051 (writes 0 to CPUCS with the load request).
bool releases_8051(const ControlRequest& request);
// CLEAR_FEATURE ENDPOINT_HALT of endpoint (its address, bit 7 IN).
ControlRequest clear_halt(std::uint8_t endpoint);
// The pipe number of a reset-pipe or bulk call's input; nullopt when short
// or negative.
std::optional<std::size_t> pipe_number(const std::uint8_t* in, std::uint32_t in_bytes);

}  // namespace ezusb_requests
