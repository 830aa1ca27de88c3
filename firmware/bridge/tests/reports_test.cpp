// The bridge's reports on the real image: when IN reports are sent and what
// they carry, and an OUT report of count 0.
#include "bridge_fixture.h"

#include <string>

namespace bridge_test {
namespace {

using Report = Bytes;

class Reports : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        world.client.on_in_report([this](const std::uint8_t* r, std::size_t n) { reports.emplace_back(r, r + n); });
    }
    std::vector<Report> reports;
};

TEST_F(Reports, NoInReportWhileNothingChanges)
{
    set_speed(9600);
    world.client.start_receiving();
    world.run_ms(100);
    EXPECT_TRUE(world.client.receiving());
    EXPECT_TRUE(reports.empty());
    // The outputs meanwhile: PC4 driven low by every pass, PC5 held low.
    EXPECT_FALSE(world.board.port_c().pin(4));
    EXPECT_FALSE(world.board.port_c().pin(5));
}

class PinChange : public Reports, public testing::WithParamInterface<StatusPin> {};

TEST_P(PinChange, AloneGivesOneReportWithCountZero)
{
    world.client.start_receiving();
    world.run_ms(10);
    world.board.port_c().drive(GetParam().pin, false);
    world.run_ms(20);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].size(), 64u);
    EXPECT_EQ(reports[0][0], GetParam().bit);
    EXPECT_EQ(reports[0][1], 0);
    world.board.port_c().drive(GetParam().pin, true);
    world.run_ms(20);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1][0], 0);
    EXPECT_EQ(reports[1][1], 0);
}

INSTANTIATE_TEST_SUITE_P(StatusPins, PinChange, testing::ValuesIn(status_pins),
                         [](const auto& info) { return "PC" + std::to_string(info.param.pin); });

TEST_F(Reports, PinChangeAndBackWhileTheHostCollectsNothingIsNeverReported)
{
    set_speed(57600);
    auto& far = attach_device(57600);
    far.send({0x42});   // its report waits in EP1 IN: no report can be built meanwhile
    run_until_device_sent();
    world.board.port_c().drive(3, false);
    world.run_ms(5);
    world.board.port_c().drive(3, true);
    world.client.start_receiving();
    world.run_ms(20);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][0], 0);
    EXPECT_EQ(reports[0][1], 1);
    EXPECT_EQ(reports[0][2], 0x42);
}

// The first byte to arrive goes out at once, in a report that then waits
// for the host; the bytes after it wait in rx_ring.
struct Waiting { std::size_t bytes_waiting; std::vector<std::uint8_t> counts; };
void PrintTo(const Waiting& w, std::ostream* os) { *os << w.bytes_waiting << " bytes waiting"; }

class WaitingBytes : public Reports, public testing::WithParamInterface<Waiting> {};

TEST_P(WaitingBytes, GoOutInReportsOfAtMostSixtyTwo)
{
    set_speed(57600);
    Bytes sent = random_bytes(1 + GetParam().bytes_waiting, 62);
    attach_device(57600).send(sent);
    run_until_device_sent();
    ASSERT_EQ(world.ring_count("rx"), GetParam().bytes_waiting);
    world.client.start_receiving();
    world.run_ms(20);
    std::vector<std::uint8_t> counts;
    for (const Report& r : reports) counts.push_back(r[1]);
    EXPECT_EQ(counts, GetParam().counts);
    EXPECT_EQ(world.client.read(), sent);
}

INSTANTIATE_TEST_SUITE_P(Counts, WaitingBytes, testing::Values(
    Waiting{62, {1, 62}},
    Waiting{63, {1, 62, 1}}),
    [](const testing::TestParamInfo<Waiting>& info) { return std::to_string(info.param.bytes_waiting) + "_waiting"; });

TEST_F(Reports, OutReportOfCountZeroIsGivenBackAtOnce)
{
    set_speed(57600);
    auto& far = attach_device(57600);
    sim::hid::BridgeHidClient::Report empty{};
    empty[2] = 0xEE;   // behind the count: not data
    bool accepted = false;
    std::vector<bool> armed_at_pass_entry;   // passes after the packet arrived
    world.client.send_raw_report(empty, [&](sim::usb::Result r) { accepted = r == sim::usb::Result::ok; });
    world.on_poll([&] { if (accepted && armed_at_pass_entry.size() < 3) armed_at_pass_entry.push_back(world.out2_armed()); });
    world.run_until([&] { return accepted; }, ms(50));
    ASSERT_TRUE(accepted);
    world.run_ms(1);
    // The first pass whose OUT step sees the packet gives it back: the one
    // under way when it came, or else the next.
    ASSERT_EQ(armed_at_pass_entry.size(), 3u);
    EXPECT_TRUE(armed_at_pass_entry[1]);
    EXPECT_EQ(world.iram("out_report_pos"), 2);
    world.run_ms(5);
    EXPECT_EQ(serial().bytes_written(), 0u);
    world.client.write({0x31, 0x32, 0x33});
    world.run_ms(10);
    EXPECT_EQ(far.received_bytes(), Bytes({0x31, 0x32, 0x33}));
}

} // namespace
} // namespace bridge_test
