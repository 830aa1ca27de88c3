#include "usbip_protocol.h"

#include <algorithm>
#include <string>

namespace usbip {

namespace {

std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    out[at] = std::uint8_t(v >> 24);
    out[at + 1] = std::uint8_t(v >> 16);
    out[at + 2] = std::uint8_t(v >> 8);
    out[at + 3] = std::uint8_t(v);
}

std::vector<std::uint8_t> basic_header(std::uint32_t command, std::uint32_t seqnum, std::uint32_t devid,
                                       std::uint32_t direction, std::uint32_t endpoint)
{
    std::vector<std::uint8_t> out(header_size, 0);
    put32(out, 0, command);
    put32(out, 4, seqnum);
    put32(out, 8, devid);
    put32(out, 12, direction);
    put32(out, 16, endpoint);
    return out;
}

// Bytes the command starting at `p` (a whole header) needs, header included.
std::size_t command_size(const std::uint8_t* p)
{
    std::uint32_t command = get32(p);
    if (command == cmd_unlink)
        return header_size;
    if (command != cmd_submit)
        throw ProtocolError("unknown command 0x" + std::to_string(command));
    auto length = std::int32_t(get32(p + 24));
    if (length < 0 || length > max_transfer_length)
        throw ProtocolError("transfer length " + std::to_string(length));
    if (std::int32_t(get32(p + 32)) > 0)
        throw ProtocolError("isochronous transfers are not served");
    return header_size + (get32(p + 12) == direction_out ? std::size_t(length) : 0);
}

Command decode(const std::uint8_t* p, std::size_t size)
{
    if (get32(p) == cmd_unlink)
        return Unlink{get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16), get32(p + 20)};
    Submit s;
    s.seqnum = get32(p + 4);
    s.devid = get32(p + 8);
    s.direction = get32(p + 12);
    s.endpoint = get32(p + 16);
    s.transfer_flags = get32(p + 20);
    s.transfer_length = std::int32_t(get32(p + 24));
    s.start_frame = std::int32_t(get32(p + 28));
    s.number_of_packets = std::int32_t(get32(p + 32));
    s.interval = std::int32_t(get32(p + 36));
    std::copy(p + 40, p + 48, s.setup.begin());
    s.out_data.assign(p + header_size, p + size);
    return s;
}

}  // namespace

void CommandReader::feed(const std::uint8_t* data, std::size_t length, std::vector<Command>& out)
{
    pending_.insert(pending_.end(), data, data + length);
    std::size_t at = 0;
    while (pending_.size() - at >= header_size) {
        std::size_t size = command_size(pending_.data() + at);
        if (pending_.size() - at < size)
            break;
        out.push_back(decode(pending_.data() + at, size));
        at += size;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(at));
}

std::vector<std::uint8_t> encode(const Submit& s)
{
    std::vector<std::uint8_t> out = basic_header(cmd_submit, s.seqnum, s.devid, s.direction, s.endpoint);
    put32(out, 20, s.transfer_flags);
    put32(out, 24, std::uint32_t(s.transfer_length));
    put32(out, 28, std::uint32_t(s.start_frame));
    put32(out, 32, std::uint32_t(s.number_of_packets));
    put32(out, 36, std::uint32_t(s.interval));
    std::copy(s.setup.begin(), s.setup.end(), out.begin() + 40);
    if (s.direction == direction_out)
        out.insert(out.end(), s.out_data.begin(), s.out_data.end());
    return out;
}

std::vector<std::uint8_t> encode(const Unlink& u)
{
    std::vector<std::uint8_t> out = basic_header(cmd_unlink, u.seqnum, u.devid, u.direction, u.endpoint);
    put32(out, 20, u.victim);
    return out;
}

std::vector<std::uint8_t> encode_ret_submit(std::uint32_t seqnum, std::int32_t status, std::int32_t actual_length,
                                            const std::vector<std::uint8_t>& in_data)
{
    std::vector<std::uint8_t> out = basic_header(ret_submit, seqnum, 0, 0, 0);
    put32(out, 20, std::uint32_t(status));
    put32(out, 24, std::uint32_t(actual_length));
    out.insert(out.end(), in_data.begin(), in_data.end());
    return out;
}

std::vector<std::uint8_t> encode_ret_unlink(std::uint32_t seqnum, std::int32_t status)
{
    std::vector<std::uint8_t> out = basic_header(ret_unlink, seqnum, 0, 0, 0);
    put32(out, 20, std::uint32_t(status));
    return out;
}

}  // namespace usbip
