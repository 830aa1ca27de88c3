// The general-purpose EZ-USB driver as the host's Linux build sees it: the
// device \\.\ezusb-N of an emulated board whose chip still presents its own
// default device (vendor 0x0547, product 0x2131), on the emulated USB host.
//
// Opening succeeds only while such a board is enumerated on the bus; once the
// board re-enumerates as another device (the bridge firmware renumerating),
// it is no longer the driver's: new opens fail, and every call on a handle
// opened before fails too. Each control code becomes the USB requests it
// stands for, run synchronously on the board (the emulation runs until the
// request ends):
//   - vendor request (0x00222014): the 10-byte record as one control
//     transfer (bmRequestType 0x40 for direction 0, 0xC0 for 1); a data stage
//     to the device carries the record's one data byte, so a length above 1
//     is refused; a data stage from the device fills the output buffer;
//   - download (0x0022201C): the firmware-load request 0xA0 writing
//     the block into the 8051 memory from address 0, in chunks of 1024 bytes
//     (the block must end at or below 0x10000);
//   - get string (0x00222044): GET_DESCRIPTOR of the string with the index
//     and language id of the record, wLength = the output buffer's size; the
//     descriptor as sent goes to the output buffer;
//   - reset pipe (0x00222035), bulk write (0x00222051), bulk read
//     (0x0022204E): pipe N is the N-th endpoint of the current configuration
//     (CLEAR_FEATURE ENDPOINT_HALT, or packets of the endpoint's size until
//     the buffer is done or a short packet ends a read). The chip's default
//     device has no endpoints, so on it these fail.
// A request the board stalls, or that does not end within 5 s of emulated
// time, makes DeviceIoControl fail; an unknown code or a malformed buffer
// fails without reaching the board.
#pragma once

#include "world.h"
#include "sim/usb/usb_host.h"

#include <cstdint>

namespace drivers {

class EzusbDriverDevice : public platform::Device {
public:
    static constexpr DWORD ioctl_vendor_request = 0x00222014;
    static constexpr DWORD ioctl_download = 0x0022201C;
    static constexpr DWORD ioctl_reset_pipe = 0x00222035;
    static constexpr DWORD ioctl_get_string = 0x00222044;
    static constexpr DWORD ioctl_bulk_write = 0x00222051;
    static constexpr DWORD ioctl_bulk_read = 0x0022204E;
    static constexpr std::uint16_t served_vendor_id = 0x0547;
    static constexpr std::uint16_t served_product_id = 0x2131;
    static constexpr std::size_t download_chunk = 1024;

    explicit EzusbDriverDevice(sim::usb::UsbHost& host) : host_(host) {}

    // True while the host has the chip's default device enumerated.
    bool board_served() const;

    LONG open(DWORD access, DWORD share_mode) override;
    bool io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                    DWORD& returned) override;

private:
    bool vendor_request(const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes, DWORD& returned);
    bool download(const uint8_t* block, DWORD length);
    bool get_string(const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes, DWORD& returned);
    // The endpoint that pipe number `in` names, or nullptr.
    const sim::usb::EndpointInfo* pipe(const uint8_t* in, DWORD in_bytes) const;
    bool bulk_write(const sim::usb::EndpointInfo& endpoint, const uint8_t* data, DWORD length, DWORD& returned);
    bool bulk_read(const sim::usb::EndpointInfo& endpoint, uint8_t* buffer, DWORD length, DWORD& returned);
    bool control(const sim::usb::SetupPacket& setup, std::vector<uint8_t> out_data,
                 std::vector<uint8_t>* in_data = nullptr);

    sim::usb::UsbHost& host_;
    // The board's enumeration count when the open was made: a later one is
    // another device, no longer this handle's.
    std::uint64_t opened_attach_ = 0;
};

}  // namespace drivers
