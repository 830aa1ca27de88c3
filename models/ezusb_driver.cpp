#include "ezusb_driver.h"

#include <algorithm>
#include <cstring>

namespace drivers {

namespace {

using sim::usb::Result;
using sim::usb::SetupPacket;

constexpr sim::Ticks request_timeout = 5 * sim::ticks_per_second;
constexpr uint8_t firmware_load_request = 0xA0;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

bool EzusbDriverDevice::board_served() const
{
    const sim::usb::DeviceInfo& device = host_.device();
    return host_.device_connected() && host_.enumerated() && device.vendor_id == served_vendor_id &&
           device.product_id == served_product_id;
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
    case ioctl_vendor_request:
        return vendor_request(in, in_bytes, out, out_bytes, returned);
    case ioctl_download:
        return download(in, in_bytes);
    case ioctl_get_string:
        return get_string(in, in_bytes, out, out_bytes, returned);
    case ioctl_reset_pipe: {
        const sim::usb::EndpointInfo* endpoint = pipe(in, in_bytes);
        // CLEAR_FEATURE ENDPOINT_HALT; the host forgets the pipe's toggle with it.
        return endpoint && control({0x02, 0x01, 0, endpoint->address, 0}, {});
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

bool EzusbDriverDevice::control(const SetupPacket& setup, std::vector<uint8_t> out_data,
                                std::vector<uint8_t>* in_data)
{
    sim::usb::ControlOptions options;
    options.timeout = request_timeout;
    auto reply = host_.control_sync(setup, std::move(out_data), options);
    if (reply.result != Result::ok)
        return false;
    if (in_data)
        *in_data = std::move(reply.data);
    return true;
}

// Record: request, padding, value, index, length, direction, data byte.
bool EzusbDriverDevice::vendor_request(const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                                       DWORD& returned)
{
    if (!in || in_bytes < 10)
        return false;
    uint16_t length = le16(in + 6);
    bool to_host = in[8] != 0;
    SetupPacket setup{uint8_t(to_host ? 0xC0 : 0x40), in[0], le16(in + 2), le16(in + 4), length};
    if (!to_host) {
        if (length > 1)
            return false;
        return control(setup, length ? std::vector<uint8_t>{in[9]} : std::vector<uint8_t>{});
    }
    if (length > out_bytes || (length && !out))
        return false;
    std::vector<uint8_t> data;
    if (!control(setup, {}, &data))
        return false;
    returned = (DWORD)std::min<size_t>(data.size(), length);
    std::copy_n(data.begin(), returned, out);
    return true;
}

bool EzusbDriverDevice::download(const uint8_t* block, DWORD length)
{
    if ((!block && length) || length > 0x10000)
        return false;
    for (DWORD at = 0; at < length; at += download_chunk) {
        DWORD chunk = std::min<DWORD>(download_chunk, length - at);
        if (!control({0x40, firmware_load_request, uint16_t(at), 0, uint16_t(chunk)},
                     std::vector<uint8_t>(block + at, block + at + chunk)))
            return false;
    }
    return true;
}

// Record: string index, padding, language id.
bool EzusbDriverDevice::get_string(const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                                   DWORD& returned)
{
    if (!in || in_bytes < 4 || !out || out_bytes == 0 || out_bytes > 0xFFFF)
        return false;
    std::vector<uint8_t> descriptor;
    if (!control({0x80, 0x06, uint16_t(0x0300 | in[0]), le16(in + 2), uint16_t(out_bytes)}, {}, &descriptor))
        return false;
    returned = (DWORD)std::min<size_t>(descriptor.size(), out_bytes);
    std::copy_n(descriptor.begin(), returned, out);
    return true;
}

const sim::usb::EndpointInfo* EzusbDriverDevice::pipe(const uint8_t* in, DWORD in_bytes) const
{
    if (!in || in_bytes < 4)
        return nullptr;
    int32_t number;
    std::memcpy(&number, in, sizeof number);
    const auto& endpoints = host_.device().endpoints;
    if (number < 0 || (size_t)number >= endpoints.size())
        return nullptr;
    return &endpoints[(size_t)number];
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
