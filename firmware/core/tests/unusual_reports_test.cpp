// Reports that do not fit the usual shape: feature report data stages longer
// than five bytes or never sent, and OUT reports whose count does not fit
// the 64-byte report.
#include "firmware_board.h"

#include <gtest/gtest.h>

namespace firmware_test {
namespace {

using sim::ticks_per_ms;
using sim::usb::Result;
using Bytes = std::vector<std::uint8_t>;

constexpr sim::usb::SetupPacket set_report(std::uint16_t length) { return {0x21, 0x09, 0x0300, 0, length}; }
constexpr sim::usb::SetupPacket get_report{0xA1, 0x01, 0x0300, 0, 5};

class UnusualReports : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(f.start()) << f.host.log(); }
    std::uint16_t word(const char* name)
    {
        const auto at = static_cast<std::uint8_t>(f.symbol(name));
        return static_cast<std::uint16_t>(f.board.cpu().iram(at) | f.board.cpu().iram(at + 1) << 8);
    }
    FirmwareBoard f;
};

TEST_F(UnusualReports, SetReportKeepsFiveBytesOfALongerDataStageAndNothingBeyond)
{
    const unsigned report = f.symbol("feature_report");
    for (std::uint16_t length : {8, 64, 100}) {
        Bytes data(length, 0xEE);
        for (std::uint8_t i = 0; i < 5; ++i) data[i] = std::uint8_t(0x10 * length / 8 + i);
        ASSERT_EQ(f.control(set_report(length), data).result, Result::ok) << length;
        EXPECT_EQ(f.control(get_report).data, Bytes(data.begin(), data.begin() + 5)) << length;
        // The excess bytes (0xEE) went nowhere in internal RAM.
        for (unsigned a = 0; a < 0x100; ++a) {
            if (a < report || a >= report + 5) {
                EXPECT_NE(f.board.cpu().iram(std::uint8_t(a)), 0xEE) << a;
            }
        }
    }
}

TEST_F(UnusualReports, SetReportWithoutADataStageKeepsTheReportAndDoesNotWait)
{
    ASSERT_EQ(f.control(set_report(5), {0x80, 0xE1, 0x00, 0x00, 0x03}).result, Result::ok);
    const sim::Ticks before = f.scheduler.now();
    ASSERT_EQ(f.control(set_report(0)).result, Result::ok);
    EXPECT_LT(f.scheduler.now() - before, 5 * ticks_per_ms);
    EXPECT_EQ(f.control(get_report).data, (Bytes{0x80, 0xE1, 0x00, 0x00, 0x03}));
    EXPECT_EQ(f.board.serial().sfr_read(0xCB), 0xFF); // RCAP2H:RCAP2L of 57600 bps
    EXPECT_EQ(f.board.serial().sfr_read(0xCA), 0xF3);
}

TEST_F(UnusualReports, AnAbandonedSetReportEndsWhenTheNextSetupComes)
{
    ASSERT_EQ(f.control(set_report(5), {0x01, 0x4B, 0x02, 0x03, 0x04}).result, Result::ok);
    sim::usb::ControlOptions abandon;
    abandon.abandon_data_stage = true;
    EXPECT_EQ(f.host.control_sync(set_report(5), {0xFF, 0xE1, 0xFF, 0xFF, 0xFF}, abandon).result, Result::abandoned);
    f.board.run_for(20 * ticks_per_ms);
    // The firmware serves the next request, and the abandoned one changed nothing.
    EXPECT_EQ(f.control({0x80, 0x08, 0, 0, 1}).data, Bytes{0x01});
    EXPECT_EQ(f.control(get_report).data, (Bytes{0x01, 0x4B, 0x02, 0x03, 0x04}));
    EXPECT_EQ(f.board.serial().sfr_read(0xCA), 0xD9);
    // The bridge runs again: a status pin change gives an IN report.
    f.board.port_c().drive(3, false);
    auto report = f.host.interrupt_in_sync(1, 20 * ticks_per_ms);
    ASSERT_EQ(report.result, Result::ok);
    EXPECT_EQ(report.data.at(0), 0x20);
}

TEST_F(UnusualReports, OutReportCountAbove62IsClippedToTheReport)
{
    Bytes report(64);
    report[1] = 200;
    for (std::size_t i = 2; i < 64; ++i) report[i] = std::uint8_t(i);
    ASSERT_EQ(f.host.interrupt_out_sync(2, report, 20 * ticks_per_ms), Result::ok);
    f.board.run_for(2 * ticks_per_ms);
    EXPECT_EQ(word("tx_head"), 62);
    EXPECT_EQ(f.iram("out_report_pos"), 2);
    for (std::size_t i = 0; i < 62; ++i) EXPECT_EQ(f.board.memory()[0x2000 + i], i + 2) << i;

    // The endpoint was given back: the next report moves on from there.
    Bytes next(64);
    next[1] = 3;
    next[2] = 0xA1, next[3] = 0xA2, next[4] = 0xA3;
    ASSERT_EQ(f.host.interrupt_out_sync(2, next, 20 * ticks_per_ms), Result::ok);
    f.board.run_for(2 * ticks_per_ms);
    EXPECT_EQ(word("tx_head"), 65);
    EXPECT_EQ(f.board.memory()[0x2000 + 62], 0xA1);
}

} // namespace
} // namespace firmware_test
