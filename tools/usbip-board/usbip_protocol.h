// The USB/IP stream as vhci-hcd speaks it once a device is attached: the
// client sends CMD_SUBMIT (48-byte header, the SETUP packet inside it, OUT
// data after it) and CMD_UNLINK; the server answers RET_SUBMIT (IN data after
// it) and RET_UNLINK. Every field is big-endian. No import handshake: the
// stream starts with the first command.
//
// CommandReader takes the client's bytes as they come, split anywhere, and
// hands over each command once all of it has arrived.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <variant>
#include <vector>

namespace usbip {

inline constexpr std::uint32_t cmd_submit = 0x0001;
inline constexpr std::uint32_t cmd_unlink = 0x0002;
inline constexpr std::uint32_t ret_submit = 0x0003;
inline constexpr std::uint32_t ret_unlink = 0x0004;
inline constexpr std::uint32_t direction_out = 0;
inline constexpr std::uint32_t direction_in = 1;
inline constexpr std::size_t header_size = 48;
// Larger than any transfer of a full-speed device's endpoints; a longer
// buffer is taken as a broken stream.
inline constexpr std::int32_t max_transfer_length = 64 * 1024;

struct Submit {
    std::uint32_t seqnum = 0;
    std::uint32_t devid = 0;
    std::uint32_t direction = direction_out;
    std::uint32_t endpoint = 0;
    std::uint32_t transfer_flags = 0;
    std::int32_t transfer_length = 0;
    std::int32_t start_frame = 0;
    std::int32_t number_of_packets = 0;
    std::int32_t interval = 0;
    std::array<std::uint8_t, 8> setup{};
    std::vector<std::uint8_t> out_data; // transfer_length bytes for OUT, none for IN
};

struct Unlink {
    std::uint32_t seqnum = 0;
    std::uint32_t devid = 0;
    std::uint32_t direction = direction_out;
    std::uint32_t endpoint = 0;
    std::uint32_t victim = 0; // seqnum of the submit to cancel
};

using Command = std::variant<Submit, Unlink>;

struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CommandReader {
public:
    // Take `length` more bytes; append each command they complete to `out`.
    // Throws ProtocolError on an unknown command, an isochronous submit or a
    // transfer length out of range.
    void feed(const std::uint8_t* data, std::size_t length, std::vector<Command>& out);
    // Bytes of an unfinished command are held (a stream closed now ended mid-command).
    bool mid_command() const { return !pending_.empty(); }

private:
    std::vector<std::uint8_t> pending_;
};

// The client's encodings, for the client side and for tests.
std::vector<std::uint8_t> encode(const Submit& submit);
std::vector<std::uint8_t> encode(const Unlink& unlink);

// The server's replies. `in_data` follows a RET_SUBMIT of an IN transfer;
// actual_length counts the bytes moved (for OUT, the bytes the device took).
std::vector<std::uint8_t> encode_ret_submit(std::uint32_t seqnum, std::int32_t status, std::int32_t actual_length,
                                            const std::vector<std::uint8_t>& in_data);
std::vector<std::uint8_t> encode_ret_unlink(std::uint32_t seqnum, std::int32_t status);

}  // namespace usbip
