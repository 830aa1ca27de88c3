// What the tests do as a USB/IP client of a session: build a submit, and
// read the replies back out of the session's output.
#pragma once

#include "usbip_protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace usbip::testing {

struct Reply {
    std::uint32_t command = 0, seqnum = 0;
    std::int32_t status = 0, actual_length = 0;
    std::vector<std::uint8_t> data;
};

inline std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The whole replies in `bytes`; `in_seqnums` are the submits whose data
// follow. `read` is left at the end of the last reply taken.
inline std::vector<Reply> parse_replies(const std::vector<std::uint8_t>& bytes,
                                        const std::set<std::uint32_t>& in_seqnums, std::size_t& read)
{
    std::vector<Reply> out;
    std::size_t at = 0;
    while (at + header_size <= bytes.size()) {
        Reply r{get32(bytes, at), get32(bytes, at + 4), std::int32_t(get32(bytes, at + 20)),
                std::int32_t(get32(bytes, at + 24)), {}};
        at += header_size;
        if (r.command == ret_submit && in_seqnums.count(r.seqnum)) {
            r.data.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + r.actual_length));
            at += std::size_t(r.actual_length);
        }
        out.push_back(r);
    }
    read = at;
    return out;
}

inline Submit make_submit(std::uint32_t seqnum, bool in, std::uint32_t endpoint, std::int32_t length,
                          std::array<std::uint8_t, 8> setup = {}, std::vector<std::uint8_t> data = {})
{
    Submit s;
    s.seqnum = seqnum;
    s.direction = in ? direction_in : direction_out;
    s.endpoint = endpoint;
    s.transfer_length = length;
    s.setup = setup;
    s.out_data = std::move(data);
    return s;
}

}  // namespace usbip::testing
