#include "ezusb_requests.h"

#include <algorithm>
#include <cstring>

namespace ezusb_requests {

namespace {

constexpr std::uint8_t vendor_to_device = 0x40;
constexpr std::uint8_t vendor_to_host = 0xC0;
constexpr std::uint8_t standard_from_device = 0x80;
constexpr std::uint8_t standard_to_endpoint = 0x02;
constexpr std::uint8_t get_descriptor = 0x06;
constexpr std::uint8_t clear_feature = 0x01;
constexpr std::uint16_t string_descriptor = 0x0300;
constexpr std::uint16_t endpoint_halt = 0;
constexpr std::uint32_t vendor_record_bytes = 10;
constexpr std::uint32_t string_record_bytes = 4;

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

}  // namespace

std::optional<ControlRequest> vendor_request(const std::uint8_t* in, std::uint32_t in_bytes, std::uint32_t out_bytes)
{
    if (!in || in_bytes < vendor_record_bytes)
        return std::nullopt;
    ControlRequest request;
    bool to_host = in[8] != 0;
    request.request_type = to_host ? vendor_to_host : vendor_to_device;
    request.request = in[0];
    request.value = le16(in + 2);
    request.index = le16(in + 4);
    request.length = le16(in + 6);
    if (to_host)
        return request.length <= out_bytes ? std::optional(request) : std::nullopt;
    if (request.length > 1)
        return std::nullopt;
    if (request.length)
        request.data = {in[9]};
    return request;
}

std::optional<std::vector<ControlRequest>> download(const std::uint8_t* block, std::uint32_t length)
{
    if ((!block && length) || length > download_limit)
        return std::nullopt;
    std::vector<ControlRequest> requests;
    for (std::uint32_t at = 0; at < length; at += download_chunk) {
        std::uint32_t chunk = std::min<std::uint32_t>(download_chunk, length - at);
        requests.push_back({vendor_to_device, firmware_load_request, std::uint16_t(at), 0, std::uint16_t(chunk),
                            std::vector<std::uint8_t>(block + at, block + at + chunk)});
    }
    return requests;
}

std::optional<ControlRequest> get_string(const std::uint8_t* in, std::uint32_t in_bytes, std::uint32_t out_bytes)
{
    if (!in || in_bytes < string_record_bytes || out_bytes == 0 || out_bytes > 0xFFFF)
        return std::nullopt;
    return ControlRequest{standard_from_device, get_descriptor, std::uint16_t(string_descriptor | in[0]), le16(in + 2),
                          std::uint16_t(out_bytes), {}};
}

bool releases_8051(const ControlRequest& request)
{
    return request.request_type == vendor_to_device && request.request == firmware_load_request &&
           request.value == cpucs_address && request.data == std::vector<std::uint8_t>{0};
}

ControlRequest clear_halt(std::uint8_t endpoint)
{
    return {standard_to_endpoint, clear_feature, endpoint_halt, endpoint, 0, {}};
}

std::optional<std::size_t> pipe_number(const std::uint8_t* in, std::uint32_t in_bytes)
{
    if (!in || in_bytes < 4)
        return std::nullopt;
    std::int32_t number;
    std::memcpy(&number, in, sizeof number);
    if (number < 0)
        return std::nullopt;
    return (std::size_t)number;
}

}  // namespace ezusb_requests
