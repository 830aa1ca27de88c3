// The general-purpose EZ-USB driver as the host's Linux build sees it: the
// device \\.\ezusb-N of an emulated board whose chip still presents its own
// default device (vendor 0x0547, product 0x2131), on the emulated USB host.
//
// Opening succeeds only while such a board is enumerated on the bus; once the
// board re-enumerates as another device (the bridge firmware renumerating),
// it is no longer the driver's: new opens fail, and every call on a handle
// opened before fails too. Each control code becomes the USB requests of
// ezusb_requests.h, run synchronously on the board (the emulation runs until
// the request ends). Pipe N is the N-th endpoint of the current
// configuration; bulk transfers go in packets of the endpoint's size until
// the buffer is done or a short packet ends a read. The chip's default
// device has no endpoints, so on it the pipe codes fail.
// A request the board stalls, or that does not end within 5 s of emulated
// time, makes DeviceIoControl fail; an unknown code or a malformed buffer
// fails without reaching the board. A release of the 8051 whose request
// fails is done when the board then leaves the bus (ezusb_requests.h).
#pragma once

#include "ezusb_requests.h"
#include "sim/usb/usb_ids.h"
#include "device.h"
#include "sim/usb/usb_host.h"

#include <cstdint>

namespace drivers {

class EzusbDriverDevice : public platform::Device {
public:
    static constexpr DWORD ioctl_vendor_request = ezusb_requests::ioctl_vendor_request;
    static constexpr DWORD ioctl_download = ezusb_requests::ioctl_download;
    static constexpr DWORD ioctl_reset_pipe = ezusb_requests::ioctl_reset_pipe;
    static constexpr DWORD ioctl_get_string = ezusb_requests::ioctl_get_string;
    static constexpr DWORD ioctl_bulk_write = ezusb_requests::ioctl_bulk_write;
    static constexpr DWORD ioctl_bulk_read = ezusb_requests::ioctl_bulk_read;

    explicit EzusbDriverDevice(sim::usb::UsbHost& host) : host_(host) {}

    // True while the host has the chip's default device enumerated.
    bool board_served() const;

    LONG open(DWORD access, DWORD share_mode) override;
    bool io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                    DWORD& returned) override;

private:
    // Carry out one request; a data stage to the host fills out (out_bytes).
    bool control(const ezusb_requests::ControlRequest& request, uint8_t* out, DWORD out_bytes, DWORD& returned);
    // Run the board until it leaves the bus (a released firmware renumerating),
    // at most release_leave_wait_ms; whether it left.
    bool board_leaves();
    // The endpoint that pipe number `in` names, or nullptr.
    const sim::usb::EndpointInfo* pipe(const uint8_t* in, DWORD in_bytes) const;
    bool bulk_write(const sim::usb::EndpointInfo& endpoint, const uint8_t* data, DWORD length, DWORD& returned);
    bool bulk_read(const sim::usb::EndpointInfo& endpoint, uint8_t* buffer, DWORD length, DWORD& returned);

    sim::usb::UsbHost& host_;
    // The board's enumeration count when the open was made: a later one is
    // another device, no longer this handle's.
    std::uint64_t opened_attach_ = 0;
};

}  // namespace drivers
