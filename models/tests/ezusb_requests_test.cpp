// The USB requests each EZ-USB control code stands for, as a table: the
// records the host builds, the block's chunks, and the malformed inputs that
// reach no board.
#include "ezusb_requests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace er = ezusb_requests;

// "rt req value index length [data]" of a request.
std::string shown(const std::optional<er::ControlRequest>& r)
{
    if (!r)
        return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%02x %02x %04x %04x %u", r->request_type, r->request, r->value, r->index,
                  r->length);
    std::string line = text;
    for (uint8_t byte : r->data)
        line += " " + std::to_string(byte);
    return line;
}

TEST(EzusbRequests, VendorAndStringRecordsBecomeTheirControlTransfers)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        uint32_t out_bytes;
        std::string request;
    } cases[] = {
        {"halt: CPUCS = 1", {0xA0, 0, 0x92, 0x7F, 0, 0, 1, 0, 0, 1}, 0, "40 a0 7f92 0000 1 1"},
        {"run: CPUCS = 0", {0xA0, 0, 0x92, 0x7F, 0, 0, 1, 0, 0, 0}, 0, "40 a0 7f92 0000 1 0"},
        {"no data stage", {0xB3, 0xEE, 0x34, 0x12, 0x78, 0x56, 0, 0, 0, 9}, 0, "40 b3 1234 5678 0"},
        {"a read into the output buffer", {0xA0, 0, 0x00, 0x7F, 0, 0, 8, 0, 1, 0}, 8, "c0 a0 7f00 0000 8"},
        {"a read longer than the output buffer", {0xA0, 0, 0x00, 0x7F, 0, 0, 9, 0, 1, 0}, 8, "none"},
        {"a data stage to the device beyond the record's byte", {0xA0, 0, 0, 0, 0, 0, 2, 0, 0, 1}, 0, "none"},
        {"a short record", {0xA0, 0, 0x92, 0x7F}, 0, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(er::vendor_request(c.record.data(), (uint32_t)c.record.size(), c.out_bytes)), c.request)
            << c.what;

    const uint8_t string_record[] = {0x02, 0xEE, 0x1B, 0x00};
    EXPECT_EQ(shown(er::get_string(string_record, 4, 130)), "80 06 0302 001b 130");
    EXPECT_EQ(shown(er::get_string(string_record, 3, 130)), "none");
    EXPECT_EQ(shown(er::get_string(string_record, 4, 0)), "none");
    EXPECT_EQ(shown(er::clear_halt(0x82)), "02 01 0000 0082 0");
}

TEST(EzusbRequests, TheDownloadGoesInChunksFromAddressZeroUpTo64KiB)
{
    std::vector<uint8_t> block(0x10001, 0x5A);
    struct Case {
        uint32_t length;
        std::vector<std::string> chunks;  // without their data
    } cases[] = {
        {4096, {"40 a0 0000 0000 1024", "40 a0 0400 0000 1024", "40 a0 0800 0000 1024", "40 a0 0c00 0000 1024"}},
        {1500, {"40 a0 0000 0000 1024", "40 a0 0400 0000 476"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        auto requests = er::download(block.data(), c.length);
        ASSERT_TRUE(requests) << c.length;
        std::vector<std::string> chunks;
        size_t carried = 0;
        for (er::ControlRequest r : *requests) {
            carried += r.data.size();
            r.data.clear();
            chunks.push_back(shown(r));
        }
        EXPECT_EQ(chunks, c.chunks) << c.length;
        EXPECT_EQ(carried, c.length);
    }
    EXPECT_TRUE(er::download(block.data(), 0x10000));
    EXPECT_FALSE(er::download(block.data(), 0x10001));
    EXPECT_FALSE(er::download(nullptr, 16));
}

TEST(EzusbRequests, APipeNumberIsFourBytesAndNotNegative)
{
    const uint8_t one[] = {1, 0, 0, 0}, big[] = {0x00, 0x01, 0, 0}, negative[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(er::pipe_number(one, 4), std::optional<size_t>(1));
    EXPECT_EQ(er::pipe_number(big, 4), std::optional<size_t>(256));
    EXPECT_EQ(er::pipe_number(negative, 4), std::nullopt);
    EXPECT_EQ(er::pipe_number(one, 3), std::nullopt);
}

}  // namespace
