// The configuration block as the kernel reads it: what it keeps of each
// block, and the warnings it gives in its own words.
#include "sim/usb/configuration_parser.h"

#include <gtest/gtest.h>

namespace sim::usb {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes interface_hid = {0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00};
const Bytes hid = {0x09, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x24, 0x00};
const Bytes ep_out = {0x07, 0x05, 0x02, 0x03, 0x40, 0x00, 0x01};
const Bytes ep_in = {0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01};
const Bytes report_start = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00};

Bytes block(std::uint16_t total, std::initializer_list<Bytes> parts)
{
    Bytes b = {0x09, 0x02, std::uint8_t(total), std::uint8_t(total >> 8), 0x01, 0x01, 0x00, 0x80, 0xFA};
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes cut(Bytes b, std::size_t size)
{
    b.resize(size);
    return b;
}

TEST(ConfigurationParser, KeepsWhatTheKernelKeepsAndWarnsInItsWords)
{
    struct Case { const char* what; Bytes block; std::size_t endpoints; std::vector<std::string> warnings; };
    const Case cases[] = {
        {"sound", block(41, {interface_hid, hid, ep_out, ep_in}), 2, {}},
        {"a report descriptor inside", block(52, {interface_hid, hid, ep_out, ep_in, report_start}), 2,
         {"config 1 has an invalid descriptor of length 1, skipping remainder of the config"}},
        {"short read", cut(block(41, {interface_hid, hid, ep_out, ep_in}), 34), 1,
         {"config index 0 descriptor too short (expected 41, got 34)"}},
        {"a zero length", block(29, {interface_hid, hid, {0x00, 0x05}}), 0,
         {"config 1 has an invalid descriptor of length 0, skipping remainder of the config"}},
        {"a short endpoint", block(40, {interface_hid, hid, {0x06, 0x05, 0x02, 0x03, 0x40, 0x00}, ep_in}), 1,
         {"config 1 interface 0 altsetting 0 has an invalid endpoint descriptor of length 6, skipping"}},
        {"a device descriptor inside", block(20, {interface_hid, {0x02, 0x01}}), 0,
         {"config 1 contains an unexpected descriptor of type 0x1, skipping"}},
        {"no interface", block(9, {}), 0, {"config 1 has 0 interfaces, different from the descriptor's value: 1"}},
    };
    for (const Case& c : cases) {
        ParsedConfiguration p = parse_configuration(c.block);
        EXPECT_TRUE(p.ok) << c.what;
        EXPECT_EQ(p.endpoints.size(), c.endpoints) << c.what;
        EXPECT_EQ(p.warnings, c.warnings) << c.what;
    }
    ParsedConfiguration sound = parse_configuration(block(41, {interface_hid, hid, ep_out, ep_in}));
    ASSERT_EQ(sound.hid_interfaces.size(), 1u);
    EXPECT_EQ(sound.hid_interfaces[0].report_length, 36);
}

TEST(ConfigurationParser, RefusesAHeaderThatIsNoConfiguration)
{
    ParsedConfiguration p = parse_configuration({0x12, 0x01, 0x10, 0x01, 0, 0, 0, 0x40, 0xB4});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.warnings, std::vector<std::string>{"invalid descriptor for config index 0: type = 0x1, length = 18"});
}

} // namespace
} // namespace sim::usb
