#include "ezusb_driver.h"

#include <algorithm>
#include <cstring>

namespace drivers {

namespace {

using sim::usb::Result;
using sim::usb::SetupPacket;

constexpr sim::Ticks request_timeout = 5 * sim::ticks_per_second;

}  // namespace

bool EzusbDriverDevice::board_served() const
{
    const sim::usb::DeviceInfo& device = host_.device();
    return host_.device_connected() && host_.enumerated() && device.vendor_id == usb_ids::blank_board.vendor &&
           device.product_id == usb_ids::blank_board.product;
}

LONG EzusbDriverDevice::open(DWORD, DWORD)
{
    if (!board_served())
        return ERROR_FILE_NOT_FOUND;
    opened_attach_ = host_.attach_count();
    return ERROR_SUCCESS;
}

bool EzusbDriverDevice::io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                                   DWORD& returned)
{
    returned = 0;
    if (!board_served() || host_.attach_count() != opened_attach_)
        return false;
    switch (code) {
    case ioctl_vendor_request: {
        auto request = ezusb_requests::vendor_request(in, in_bytes, out_bytes);
        if (!request)
            return false;
        return control(*request, out, out_bytes, returned) ||
               (ezusb_requests::releases_8051(*request) && board_leaves());
    }
    case ioctl_download: {
        auto requests = ezusb_requests::download(in, in_bytes);
        if (!requests)
            return false;
        for (const ezusb_requests::ControlRequest& request : *requests) {
            DWORD ignored = 0;
            if (!control(request, nullptr, 0, ignored))
                return false;
        }
        return true;
    }
    case ioctl_get_string: {
        auto request = ezusb_requests::get_string(in, in_bytes, out_bytes);
        return request && control(*request, out, out_bytes, returned);
    }
    case ioctl_reset_pipe: {
        const sim::usb::EndpointInfo* endpoint = pipe(in, in_bytes);
        DWORD ignored = 0;
        // The host forgets the pipe's toggle with it.
        return endpoint && control(ezusb_requests::clear_halt(endpoint->address), nullptr, 0, ignored);
    }
    case ioctl_bulk_write: {
        const sim::usb::EndpointInfo* endpoint = pipe(in, in_bytes);
        return endpoint && !(endpoint->address & 0x80) && bulk_write(*endpoint, out, out_bytes, returned);
    }
    case ioctl_bulk_read: {
        const sim::usb::EndpointInfo* endpoint = pipe(in, in_bytes);
        return endpoint && (endpoint->address & 0x80) && bulk_read(*endpoint, out, out_bytes, returned);
    }
    default:
        return false;
    }
}

bool EzusbDriverDevice::control(const ezusb_requests::ControlRequest& request, uint8_t* out, DWORD out_bytes,
                                DWORD& returned)
{
    if (request.to_host() && request.length && (!out || out_bytes < request.length))
        return false;
    sim::usb::ControlOptions options;
    options.timeout = request_timeout;
    SetupPacket setup{request.request_type, request.request, request.value, request.index, request.length};
    auto reply = host_.control_sync(setup, request.data, options);
    if (reply.result != Result::ok)
        return false;
    if (request.to_host()) {
        returned = (DWORD)std::min<size_t>(reply.data.size(), request.length);
        std::copy_n(reply.data.begin(), returned, out);
    }
    return true;
}

bool EzusbDriverDevice::board_leaves()
{
    return host_.run_until([this] { return !host_.device_connected() || host_.attach_count() != opened_attach_; },
                           ezusb_requests::release_leave_wait_ms * sim::ticks_per_ms);
}

const sim::usb::EndpointInfo* EzusbDriverDevice::pipe(const uint8_t* in, DWORD in_bytes) const
{
    auto number = ezusb_requests::pipe_number(in, in_bytes);
    const auto& endpoints = host_.device().endpoints;
    return number && *number < endpoints.size() ? &endpoints[*number] : nullptr;
}

bool EzusbDriverDevice::bulk_write(const sim::usb::EndpointInfo& endpoint, const uint8_t* data, DWORD length,
                                   DWORD& returned)
{
    if (!data && length)
        return false;
    size_t packet = std::max<size_t>(1, endpoint.max_packet);
    for (DWORD at = 0; at < length; at += (DWORD)packet) {
        size_t size = std::min<size_t>(packet, length - at);
        std::vector<uint8_t> bytes(data + at, data + at + size);
        if (host_.interrupt_out_sync(endpoint.address & 0x0F, bytes, request_timeout) != Result::ok)
            return false;
        returned += (DWORD)size;
    }
    return true;
}

bool EzusbDriverDevice::bulk_read(const sim::usb::EndpointInfo& endpoint, uint8_t* buffer, DWORD length,
                                  DWORD& returned)
{
    if (!buffer && length)
        return false;
    size_t packet = std::max<size_t>(1, endpoint.max_packet);
    while (returned < length) {
        auto reply = host_.interrupt_in_sync(endpoint.address & 0x0F, request_timeout);
        if (reply.result != Result::ok)
            return false;
        size_t size = std::min<size_t>(reply.data.size(), length - returned);
        std::copy_n(reply.data.begin(), size, buffer + returned);
        returned += (DWORD)size;
        if (reply.data.size() < packet)
            break;
    }
    return true;
}

}  // namespace drivers
