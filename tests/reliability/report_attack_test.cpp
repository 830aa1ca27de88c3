// The bridge's reports under attack, on the real image with its write guard
// and a loopback plug: OUT reports whose count claims 63 to 255 bytes,
// SET_REPORT data stages of 0 to 64 bytes, IN reports left uncollected for
// seconds, and the status pins toggling at random while data flows.
#include "reliability_world.h"
#include "stream_check.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace reliability {
namespace {

class ReportAttack : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.start_guarded()) << world.host.log();
        world.plug_loopback();
        ASSERT_EQ(world.client.set_speed(57600), sim::usb::Result::ok);
        world.run_ms(6); // Timer 2's first rollover
        world.client.start_receiving();
    }
    void TearDown() override { EXPECT_EQ(world.guard->violations(), 0u) << world.guard_report(); }
    // What the rings and report positions hold now, by name.
    std::map<std::string, unsigned> bridge_state()
    {
        std::map<std::string, unsigned> s;
        for (const char* word : {"tx_head", "tx_tail", "rx_head", "rx_tail"}) s[word] = world.iram_word(word);
        for (const char* byte : {"in_report_pos", "out_report_pos", "last_line_status"}) s[byte] = world.iram(byte);
        return s;
    }

    ReliabilityWorld world;
};

// The named places on either side of an internal-RAM variable, from the
// linker map: the variable nearest below it, and the first variable or the
// stack's start at or above its end. The locals the linker puts between them
// change with every request, so only named places are watched.
struct Neighbours {
    std::string below, above;
    std::uint8_t below_address, above_address;
};

Neighbours neighbours_in_map(const firmware_image_tool::LinkerSymbols& map, const std::string& name, unsigned size)
{
    const std::uint32_t begin = map.values.at(name), end = begin + size;
    const std::uint32_t stack = map.values.at("__start__stack");
    Neighbours n{"", "", 0, 0};
    std::uint32_t below = 0, above = 0x100;
    for (const auto& [symbol, value] : map.values) {
        if (map.code.count(symbol) || value > stack) continue; // code, areas, and what lies beyond internal RAM's variables
        if (value < begin && (n.below.empty() || value > below)) n.below = symbol, below = value;
        if (value >= end && value < above) n.above = symbol, above = value;
    }
    n.below_address = static_cast<std::uint8_t>(below);
    n.above_address = static_cast<std::uint8_t>(above);
    return n;
}

// The firmware clips a count above 62 to the 62 data bytes the report has.
TEST_F(ReportAttack, OutReportsClaimingMoreThanTheyHoldSendTheirSixtyTwoBytes)
{
    std::mt19937 random(5);
    std::vector<std::uint8_t> expected;
    int done = 0;
    for (int count = 63; count <= 255; ++count) {
        sim::hid::BridgeHidClient::Report report;
        for (auto& b : report) b = static_cast<std::uint8_t>(random());
        report[1] = static_cast<std::uint8_t>(count); // report[0]: random flags
        expected.insert(expected.end(), report.begin() + 2, report.end());
        world.client.send_raw_report(report, [&](sim::usb::Result r) { done += r == sim::usb::Result::ok; });
        ASSERT_TRUE(world.run_until([&] { return done == count - 62; }, sim::ticks_per_second));
    }
    std::vector<std::uint8_t> back;
    world.run_until([&] {
        auto got = world.client.read();
        back.insert(back.end(), got.begin(), got.end());
        return back.size() >= expected.size();
    }, 5 * sim::ticks_per_second);
    EXPECT_EQ(back, expected);
    // The stream goes on in its place.
    auto sent = random_bytes(1000, 6);
    EXPECT_EQ(loop_through(world, sent, 2 * sim::ticks_per_second), sent);
}

// SET_REPORT keeps at most the five bytes of the feature report, whatever
// the data stage carries, and nothing else of the bridge changes.
TEST_F(ReportAttack, SetReportOfZeroToSixtyFourBytesStoresAtMostFive)
{
    auto map = firmware_image_tool::read_linker_map(RELIABILITY_FIRMWARE_MAP);
    ASSERT_TRUE(map);
    const Neighbours around_report = neighbours_in_map(*map, "_feature_report", 5);
    ASSERT_FALSE(around_report.below.empty());
    ASSERT_FALSE(around_report.above.empty());
    SCOPED_TRACE("watching " + around_report.below + " and " + around_report.above);
    std::vector<std::uint8_t> stored = sim::hid::BridgeHidClient::feature_report_for(57600); // as set up
    auto before = bridge_state();
    for (int n = 0; n <= 64; ++n) {
        std::vector<std::uint8_t> data = random_bytes(static_cast<std::size_t>(n), static_cast<std::uint32_t>(n));
        if (n >= 2) data[1] = 0xE1; // keep the line at its speed
        auto neighbours = [&] {
            return std::pair(world.board.cpu().iram(around_report.below_address),
                             world.board.cpu().iram(around_report.above_address));
        };
        auto around = neighbours();
        ASSERT_EQ(world.client.set_feature_report(data), sim::usb::Result::ok) << n;
        for (int i = 0; i < std::min(n, 5); ++i) stored[i] = data[i];
        auto reply = world.client.get_feature_report();
        ASSERT_EQ(reply.result, sim::usb::Result::ok);
        EXPECT_EQ(reply.data, stored) << n << " bytes";
        EXPECT_EQ(neighbours(), around) << n << " bytes";
    }
    world.run_ms(2);
    EXPECT_EQ(bridge_state(), before);
    auto sent = random_bytes(500, 8);
    EXPECT_EQ(loop_through(world, sent, sim::ticks_per_second), sent);
}

// Left uncollected, the IN side keeps what fits (the report waiting in
// IN1BUF, 1023 bytes in rx_ring, one in SBUF0) in order; the UART loses the
// rest, as the design has it; then the stream goes on.
TEST_F(ReportAttack, UncollectedInReportsKeepTheirPlaceInTheStream)
{
    world.client.stop_receiving();
    auto first = random_bytes(3000, 9);
    world.client.write(first);
    world.run_ms(3000);
    EXPECT_EQ(world.client.unsent(), 0u);
    EXPECT_EQ(world.ring_count("rx"), 1023u);
    world.client.start_receiving();
    world.run_ms(300);
    auto back = world.client.read();
    ASSERT_GE(back.size(), 1024u);
    ASSERT_LE(back.size(), 1023u + 62u + 1u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), first.begin()));
    auto second = random_bytes(2000, 10);
    EXPECT_EQ(loop_through(world, second, 2 * sim::ticks_per_second), second);
}

TEST_F(ReportAttack, StatusPinsTogglingAtRandomLoseNoData)
{
    std::mt19937 random(11);
    auto sent = random_bytes(20000, 12);
    world.client.write(sent);
    std::vector<std::uint8_t> back;
    std::uint64_t toggles = 0;
    for (int step = 0; step < 20000 && back.size() < sent.size(); ++step) {
        const auto& pin = bridge_test::status_pins[random() % 4];
        world.board.port_c().drive(pin.pin, random() % 2);
        ++toggles;
        world.run_for(static_cast<sim::Ticks>(random() % 400) * sim::ticks_per_us);
        auto got = world.client.read();
        back.insert(back.end(), got.begin(), got.end());
    }
    // Settled pins: the next report carries them.
    world.board.port_c().drive(2, false);
    world.board.port_c().drive(3, true);
    world.board.port_c().drive(6, false);
    world.board.port_c().drive(7, true);
    world.run_ms(50);
    auto rest = world.client.read();
    back.insert(back.end(), rest.begin(), rest.end());
    EXPECT_GT(toggles, 1000u);
    EXPECT_EQ(back, sent);
    EXPECT_EQ(world.client.line_status(), 0x10 | 0x40); // inverted PC2 and PC6 low
}

} // namespace
} // namespace reliability
