// The control requests of endpoint 0 on the enumerated bridge: every
// standard and HID request the dispatcher knows, the stalls of the rest, and
// the state the requests keep.
#include "firmware_board.h"

#include <gtest/gtest.h>

namespace firmware_test {
namespace {

using sim::usb::Result;
using sim::usb::SetupPacket;
using Bytes = std::vector<std::uint8_t>;

class ControlRequests : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(f.start()) << f.host.log(); }

    Bytes in(const SetupPacket& setup)
    {
        auto reply = f.control(setup);
        EXPECT_EQ(reply.result, Result::ok) << describe(setup);
        return reply.data;
    }
    Result result(const SetupPacket& setup) { return f.control(setup).result; }
    static std::string describe(const SetupPacket& s)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%02X %02X %04X %04X %04X", s.request_type, s.request, s.value, s.index,
                      s.length);
        return text;
    }
    Bytes config_block() const { return f.host.device().configuration; }

    FirmwareBoard f;
};

const Bytes string2 = [] {
    Bytes b = {0x34, 0x03};
    for (char c : std::string("Cypress USB-Serial Bridge")) b.insert(b.end(), {std::uint8_t(c), 0});
    return b;
}();

TEST_F(ControlRequests, GetDescriptorAnswersWithTheBytesCutToWlength)
{
    const Bytes device = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0xB4,
                          0x04, 0x02, 0x55, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01};
    const Bytes hid = {0x09, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x24, 0x00};
    const Bytes config = config_block();
    ASSERT_EQ(config.size(), 41u); // configuration, interface, HID, two endpoints
    const Bytes report = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00, 0x25,
                          0xFF, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x09, 0x02, 0x75, 0x08, 0x95,
                          0x40, 0x91, 0x02, 0x09, 0x03, 0x75, 0x08, 0x95, 0x05, 0xB1, 0x02, 0xC0};

    struct Case { SetupPacket setup; Bytes expected; };
    const Case cases[] = {
        {{0x80, 0x06, 0x0100, 0, 64}, device},
        {{0x80, 0x06, 0x0100, 0, 8}, Bytes(device.begin(), device.begin() + 8)},
        {{0x80, 0x06, 0x0105, 0, 18}, device},                          // index plays no part
        {{0x80, 0x06, 0x0200, 0, 9}, Bytes(config.begin(), config.begin() + 9)},
        {{0x80, 0x06, 0x0200, 0, 255}, config},
        {{0x80, 0x06, 0x0200, 0, 41}, config},
        {{0x80, 0x06, 0x0300, 0, 255}, {0x04, 0x03, 0x09, 0x04}},
        {{0x80, 0x06, 0x0302, 0x0409, 0xFF}, string2},
        {{0x80, 0x06, 0x0302, 0x0409, 2}, {0x34, 0x03}},
        {{0x80, 0x06, 0x0302, 0x0409, 0x0102}, string2},
        {{0x80, 0x06, 0x0302, 0x0000, 0xFF}, string2},                  // any language
        {{0x81, 0x06, 0x2200, 0, 36 + 0x40}, report},
        {{0x81, 0x06, 0x2200, 0, 36}, report},
        {{0x81, 0x06, 0x2200, 0, 10}, Bytes(report.begin(), report.begin() + 10)},
        {{0x81, 0x06, 0x2100, 0, 9}, hid},
        {{0x81, 0x06, 0x2100, 5, 64}, hid},                             // whatever interface
        {{0x81, 0x06, 0x2100, 0, 4}, Bytes(hid.begin(), hid.begin() + 4)},
    };
    for (const Case& c : cases) EXPECT_EQ(in(c.setup), c.expected) << describe(c.setup);
    EXPECT_EQ(Bytes(config.begin() + 18, config.begin() + 27), hid);
}

TEST_F(ControlRequests, UnknownRequestsAndDescriptorsAreStalled)
{
    const SetupPacket stalled[] = {
        {0x80, 0x06, 0x0201, 0, 9},     // configuration index 1
        {0x80, 0x06, 0x0303, 0x0409, 255}, // string index 3
        {0x80, 0x06, 0x03FF, 0x0409, 255},
        {0x80, 0x06, 0x0400, 0, 9},     // interface, endpoint, device qualifier
        {0x80, 0x06, 0x0500, 0, 7},
        {0x80, 0x06, 0x0600, 0, 10},
        {0x00, 0x07, 0x0100, 0, 18},    // SET_DESCRIPTOR
        {0x82, 0x0C, 0x0000, 0x81, 2},  // SYNCH_FRAME
        {0x80, 0x02, 0, 0, 0},
        {0x00, 0x04, 0, 0, 0},
        {0x80, 0x0D, 0, 0, 1},
        {0x40, 0x10, 0, 0, 0},          // vendor, either direction
        {0xC0, 0x10, 0, 0, 4},
        {0x60, 0x01, 0, 0, 0},          // reserved type
        {0xA1, 0x02, 0, 0, 1},          // GET_IDLE, GET_PROTOCOL, SET_IDLE, SET_PROTOCOL
        {0xA1, 0x03, 0, 0, 1},
        {0x21, 0x0A, 0, 0, 0},
        {0x21, 0x0B, 0, 0, 0},
        {0x83, 0x00, 0, 0, 2},          // GET_STATUS of an other recipient
        {0x00, 0x03, 0x0002, 0, 0},     // device feature other than remote wake-up
        {0x00, 0x01, 0x0000, 0, 0},
        {0x02, 0x03, 0x0001, 0x81, 0},  // endpoint feature other than halt
        {0x02, 0x01, 0x0001, 0x81, 0},
    };
    for (const SetupPacket& s : stalled) EXPECT_EQ(result(s), Result::stall) << describe(s);
    // A stall leaves endpoint 0 working.
    EXPECT_EQ(in({0x80, 0x00, 0, 0, 2}), (Bytes{0x00, 0x00}));
}

TEST_F(ControlRequests, ConfigurationAndInterfaceValuesAreKept)
{
    EXPECT_EQ(in({0x80, 0x08, 0, 0, 1}), Bytes{0x01}); // as the enumeration set it
    EXPECT_EQ(in({0x81, 0x0A, 0, 0, 1}), Bytes{0x00});
    EXPECT_EQ(result({0x00, 0x09, 0x0005, 0, 0}), Result::ok);
    EXPECT_EQ(result({0x01, 0x0B, 0x0003, 7, 0}), Result::ok);
    EXPECT_EQ(in({0x80, 0x08, 0, 0, 1}), Bytes{0x05});
    EXPECT_EQ(in({0x81, 0x0A, 0, 0, 1}), Bytes{0x03});
}

TEST_F(ControlRequests, GetStatusFollowsTheFeatureRequests)
{
    EXPECT_EQ(in({0x80, 0x00, 0, 0, 2}), (Bytes{0x00, 0x00}));
    EXPECT_EQ(in({0x81, 0x00, 0, 0, 2}), (Bytes{0x00, 0x00}));
    EXPECT_EQ(result({0x00, 0x03, 0x0001, 0, 0}), Result::ok);
    EXPECT_EQ(in({0x80, 0x00, 0, 0, 2}), (Bytes{0x02, 0x00}));
    EXPECT_EQ(result({0x00, 0x01, 0x0001, 0, 0}), Result::ok);
    EXPECT_EQ(in({0x80, 0x00, 0, 0, 2}), (Bytes{0x00, 0x00}));

    // Interface features complete and change nothing.
    EXPECT_EQ(result({0x01, 0x03, 0x0000, 0, 0}), Result::ok);
    EXPECT_EQ(result({0x01, 0x01, 0x0000, 0, 0}), Result::ok);
    EXPECT_EQ(in({0x81, 0x00, 0, 0, 2}), (Bytes{0x00, 0x00}));
    EXPECT_EQ(in({0x82, 0x00, 0, 0x81, 2}), (Bytes{0x00, 0x00}));
}

TEST_F(ControlRequests, EndpointHaltStallsAndClearingItResetsTheToggle)
{
    auto& port_c = f.board.port_c();
    // One IN report (a status pin going low) moves EP1 IN's toggle to DATA1.
    port_c.drive(2, false);
    auto first = f.host.interrupt_in_sync(1, 50 * sim::ticks_per_ms);
    ASSERT_EQ(first.result, Result::ok);
    EXPECT_EQ(first.data.at(0), 0x10);

    for (std::uint16_t ep : {0x81, 0x02}) {
        EXPECT_EQ(result({0x02, 0x03, 0x0000, ep, 0}), Result::ok);
        EXPECT_EQ(in({0x82, 0x00, 0, ep, 2}), (Bytes{0x01, 0x00})) << ep;
    }
    port_c.drive(2, true);
    EXPECT_EQ(f.host.interrupt_in_sync(1, 20 * sim::ticks_per_ms).result, Result::stall);

    for (std::uint16_t ep : {0x81, 0x02}) {
        EXPECT_EQ(result({0x02, 0x01, 0x0000, ep, 0}), Result::ok);
        EXPECT_EQ(in({0x82, 0x00, 0, ep, 2}), (Bytes{0x00, 0x00})) << ep;
        f.host.reset_toggle(std::uint8_t(ep));
    }
    // The device sends DATA0 again: the host, back at DATA0 too, accepts it.
    auto next = f.host.interrupt_in_sync(1, 50 * sim::ticks_per_ms);
    ASSERT_EQ(next.result, Result::ok);
    EXPECT_EQ(next.data.at(0), 0x00);
}

TEST_F(ControlRequests, ABusResetLeavesConfigurationAndWakeupAsTheyWere)
{
    ASSERT_EQ(result({0x00, 0x09, 0x0001, 0, 0}), Result::ok);
    ASSERT_EQ(result({0x01, 0x0B, 0x0002, 0, 0}), Result::ok);
    ASSERT_EQ(result({0x00, 0x03, 0x0001, 0, 0}), Result::ok);
    bool reset_done = false;
    f.host.reset_bus([&] { reset_done = true; });
    ASSERT_TRUE(f.run_until([&] { return reset_done; }, sim::ticks_per_second));
    EXPECT_EQ(f.board.controller().address(), 0);
    EXPECT_EQ(in({0x80, 0x08, 0, 0, 1}), Bytes{0x01});
    EXPECT_EQ(in({0x81, 0x0A, 0, 0, 1}), Bytes{0x02});
    EXPECT_EQ(in({0x80, 0x00, 0, 0, 2}), (Bytes{0x02, 0x00}));
}

} // namespace
} // namespace firmware_test
