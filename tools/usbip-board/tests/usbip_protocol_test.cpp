// The command reader against byte streams as vhci-hcd writes them: every
// kind of command, split at every position, and streams that end early or
// carry what the server does not serve.
#include "usbip_protocol.h"

#include <gtest/gtest.h>

namespace usbip {
namespace {

Submit submit(std::uint32_t seqnum, std::uint32_t direction, std::uint32_t endpoint, std::int32_t length,
              std::array<std::uint8_t, 8> setup = {}, std::vector<std::uint8_t> out_data = {})
{
    Submit s;
    s.seqnum = seqnum;
    s.devid = 0x00010002;
    s.direction = direction;
    s.endpoint = endpoint;
    s.transfer_length = length;
    s.interval = endpoint ? 10 : 0;
    s.setup = setup;
    s.out_data = std::move(out_data);
    return s;
}

// Control IN and OUT with data, interrupt IN and OUT, an unlink.
std::vector<Command> sample_commands()
{
    return {
        submit(1, direction_in, 0, 18, {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}),
        submit(2, direction_out, 0, 5, {0x21, 0x09, 0x00, 0x03, 0x00, 0x00, 0x05, 0x00}, {0, 0x25, 7, 8, 9}),
        submit(3, direction_in, 1, 64),
        submit(4, direction_out, 2, 64, {}, std::vector<std::uint8_t>(64, 0xA5)),
        Unlink{5, 0x00010002, direction_out, 1, 3},
    };
}

bool same(const Command& a, const Command& b)
{
    if (a.index() != b.index())
        return false;
    if (const auto* s = std::get_if<Submit>(&a)) {
        const Submit& t = std::get<Submit>(b);
        return s->seqnum == t.seqnum && s->devid == t.devid && s->direction == t.direction &&
               s->endpoint == t.endpoint && s->transfer_length == t.transfer_length && s->interval == t.interval &&
               s->setup == t.setup && s->out_data == t.out_data;
    }
    const Unlink& u = std::get<Unlink>(a);
    const Unlink& v = std::get<Unlink>(b);
    return u.seqnum == v.seqnum && u.victim == v.victim && u.endpoint == v.endpoint;
}

std::vector<std::uint8_t> stream_of(const std::vector<Command>& commands)
{
    std::vector<std::uint8_t> stream;
    for (const Command& c : commands) {
        std::vector<std::uint8_t> bytes = std::visit([](const auto& x) { return encode(x); }, c);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

TEST(UsbipProtocol, HeaderLayoutIsBigEndianWithTheSetupAtOffset40)
{
    std::vector<std::uint8_t> bytes = encode(submit(0x01020304, direction_in, 0, 0x40, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(bytes.size(), header_size);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 2, 3, 4}));
    EXPECT_EQ(bytes[15], 1);  // direction
    EXPECT_EQ(bytes[27], 0x40);  // transfer_buffer_length
    EXPECT_EQ(bytes[40], 1);
    EXPECT_EQ(bytes[47], 8);
}

TEST(UsbipProtocol, EveryCommandIsReadWhateverTheStreamIsSplitAt)
{
    std::vector<Command> expected = sample_commands();
    std::vector<std::uint8_t> stream = stream_of(expected);
    for (std::size_t split = 1; split < stream.size(); split++) {
        CommandReader reader;
        std::vector<Command> got;
        reader.feed(stream.data(), split, got);
        reader.feed(stream.data() + split, stream.size() - split, got);
        ASSERT_EQ(got.size(), expected.size()) << "split at " << split;
        for (std::size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(same(got[i], expected[i])) << "command " << i << ", split at " << split;
        EXPECT_FALSE(reader.mid_command());
    }
}

TEST(UsbipProtocol, ByteByByteGivesEachCommandWhenItsLastByteArrives)
{
    std::vector<Command> expected = sample_commands();
    std::vector<std::uint8_t> stream = stream_of(expected);
    CommandReader reader;
    std::vector<Command> got;
    std::vector<std::size_t> completed_at;
    for (std::size_t i = 0; i < stream.size(); i++) {
        std::size_t before = got.size();
        reader.feed(&stream[i], 1, got);
        if (got.size() != before)
            completed_at.push_back(i + 1);
    }
    // 48-byte headers; the OUT submits carry 5 and 64 data bytes.
    EXPECT_EQ(completed_at, (std::vector<std::size_t>{48, 101, 149, 261, 309}));
}

TEST(UsbipProtocol, AStreamClosedMidCommandIsSeen)
{
    std::vector<std::uint8_t> stream = stream_of(sample_commands());
    for (std::size_t cut : {std::size_t(1), std::size_t(47), std::size_t(48 + 20), std::size_t(48 + 50)}) {
        CommandReader reader;
        std::vector<Command> got;
        reader.feed(stream.data(), cut, got);
        EXPECT_TRUE(reader.mid_command()) << "cut at " << cut;
        EXPECT_EQ(got.size(), cut >= 48 ? 1u : 0u) << "cut at " << cut;
    }
}

TEST(UsbipProtocol, WhatIsNotServedBreaksTheStream)
{
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
    };
    for (const Case& c : {Case{"unknown command", 3, 0x09}, Case{"negative length", 24, 0x80},
                          Case{"length past the limit", 25, 0x10}, Case{"isochronous", 35, 0x01}}) {
        std::vector<std::uint8_t> bytes = encode(submit(1, direction_in, 1, 64));
        bytes[c.offset] = c.value;
        CommandReader reader;
        std::vector<Command> got;
        EXPECT_THROW(reader.feed(bytes.data(), bytes.size(), got), ProtocolError) << c.name;
    }
}

TEST(UsbipProtocol, RepliesCarryStatusLengthAndInData)
{
    std::vector<std::uint8_t> r = encode_ret_submit(7, -32, 2, {0xAB, 0xCD});
    ASSERT_EQ(r.size(), header_size + 2);
    EXPECT_EQ(r[3], 3);
    EXPECT_EQ(r[7], 7);
    EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 20, r.begin() + 28),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xE0, 0, 0, 0, 2}));
    EXPECT_EQ(r[48], 0xAB);
    std::vector<std::uint8_t> u = encode_ret_unlink(9, -104);
    ASSERT_EQ(u.size(), header_size);
    EXPECT_EQ(u[3], 4);
    EXPECT_EQ(u[23], 0x98);  // -104
}

}  // namespace
}  // namespace usbip
