// The bridge's line settings on the real image: the feature report read and
// written, every speed code's bit rate measured on the TX pin, and the
// receiver off until the first SET_REPORT.
#include "bridge_fixture.h"

namespace bridge_test {
namespace {

using LineSettings = BridgeTest;

TEST_F(LineSettings, GetReportBeforeAnySetReportReturnsFiveZeros)
{
    auto reply = world.client.get_feature_report();
    ASSERT_EQ(reply.result, sim::usb::Result::ok);
    EXPECT_EQ(reply.data, Bytes(5, 0));
}

TEST_F(LineSettings, SetReportOfFiveAndTwoBytesReplacesWhatCame)
{
    auto& client = world.client;
    ASSERT_EQ(client.set_feature_report({0x80, 0x25, 0x00, 0x00, 0x03}), sim::usb::Result::ok);
    EXPECT_EQ(client.get_feature_report().data, Bytes({0x80, 0x25, 0x00, 0x00, 0x03}));
    EXPECT_EQ(serial().timer2().reload(), 0xFFB2);
    ASSERT_EQ(client.set_feature_report({0x00, 0x4B}), sim::usb::Result::ok);
    EXPECT_EQ(client.get_feature_report().data, Bytes({0x00, 0x4B, 0x00, 0x00, 0x03}));
    EXPECT_EQ(serial().timer2().reload(), 0xFFD9);
    EXPECT_EQ(serial().timer2().t2con(), 0x34);
}

// SET_REPORT of 0 bytes has no data stage (wLength 0): the firmware must not
// wait for one (the chip's manual: arm the data stage only when wLength is
// not 0), and then replaces nothing and applies the stored speed again.
TEST_F(LineSettings, SetReportOfZeroBytesReplacesNothingAndAppliesTheSpeedAgain)
{
    auto& client = world.client;
    ASSERT_EQ(client.set_feature_report({0x00, 0x4B, 0x01, 0x02, 0x03}), sim::usb::Result::ok);
    serial().sfr_write(sim::Timer2::RCAP2L, 0xF3);   // a reload the stored speed does not give
    ASSERT_EQ(client.set_feature_report({}), sim::usb::Result::ok);
    EXPECT_EQ(client.get_feature_report().data, Bytes({0x00, 0x4B, 0x01, 0x02, 0x03}));
    EXPECT_EQ(serial().timer2().reload(), 0xFFD9);
}

struct SpeedRow { std::uint32_t speed; std::uint16_t reload; };

// The client sends the speed itself; the board reads bits 8-15.
const SpeedRow speed_rows[] = {
    {300, 0xF63C}, {1200, 0xFD8F}, {2400, 0xFEC8}, {4800, 0xFF64}, {9600, 0xFFB2},
    {19200, 0xFFD9}, {28800, 0xFFE6}, {38400, 0xFFEC}, {57600, 0xFFF3},
    {115200, 0xFFB2},   // code 0xC2: not in the table
    {14400, 0xFFB2},    // code 0x38
    {0, 0xFFB2},        // code 0x00
};

TEST_F(LineSettings, EverySpeedCodeGivesItsBitRateOnTheTxPin)
{
    std::vector<sim::Ticks> edges;
    serial().txd().listen([&](bool) { edges.push_back(serial().txd().last_change()); });
    for (const SpeedRow& row : speed_rows) {
        SCOPED_TRACE(row.speed);
        ASSERT_EQ(world.client.set_speed(row.speed), sim::usb::Result::ok);
        EXPECT_EQ(serial().timer2().reload(), row.reload);
        edges.clear();
        world.client.write({0x55});   // an edge at every bit boundary
        const sim::Ticks bit = 32 * (0x10000 - row.reload);
        ASSERT_TRUE(world.run_until([&] { return edges.size() == 10; }, 20 * bit + ms(20)));
        world.run_for(2 * bit);
        ASSERT_EQ(edges.size(), 10u);
        for (std::size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i] - edges[i - 1], bit) << i;
    }
}

TEST_F(LineSettings, ReceiverStaysOffUntilTheFirstSetReport)
{
    auto& far = attach_device(9600);
    std::uint64_t txd_edges = 0;
    serial().txd().listen([&](bool) { ++txd_edges; });
    world.client.start_receiving();
    far.send({'a', 'b', 'c'});
    world.client.write({'x', 'y'});
    world.run_ms(20);
    EXPECT_EQ(world.client.in_reports(), 0u);
    EXPECT_FALSE(serial().scon0() & sim::SerialPort0::REN);
    // Bytes from OUT reports still go to SBUF0, in the UART's reset mode.
    EXPECT_EQ(serial().bytes_written(), 2u);
    EXPECT_EQ(txd_edges, 0u);

    set_speed(9600);
    far.send({'d', 'e', 'f'});
    world.run_ms(20);
    EXPECT_EQ(world.client.read(), Bytes({'d', 'e', 'f'}));
}

TEST_F(LineSettings, BytesArrivingRightAfterTheFirstSetReportAreReceived)
{
    // Timer 2 starts from its reset count of 0: unless the first speed also
    // loads the count, the UART has no clock for 5.5 ms and drops the bytes.
    auto& far = attach_device(57600);
    world.client.start_receiving();
    set_speed(57600);
    const Bytes sent = random_bytes(40, 7);
    far.send(sent);
    run_until_device_sent();
    EXPECT_EQ(world.client.read(), sent);
    EXPECT_EQ(serial().overruns(), 0u);
}

} // namespace
} // namespace bridge_test
