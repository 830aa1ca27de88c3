// The whole board with the emulated host attached: the chip's own default
// device, and a small firmware that renumerates and echoes EP2 OUT on EP1 IN.
#include "sim/board/board.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace sim {
namespace {

std::string read_file(const char* path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct BoardWithHost {
    explicit BoardWithHost(Board::Options options = {}) : board(scheduler, std::move(options)), host(scheduler)
    {
        board.attach_host(host);
    }
    Scheduler scheduler;
    Board board;
    usb::UsbHost host;
};

TEST(Board, DefaultDeviceEnumeratesWithFixtureStrings)
{
    BoardWithHost b(Board::Options{ezusb::DefaultStrings{"Cypress", "XXXX"}});
    ASSERT_TRUE(b.board.run_until([&] { return b.host.enumerated(); }, ticks_per_second));
    const usb::DeviceInfo& d = b.host.device();
    EXPECT_EQ(d.vendor_id, 0x0547);
    EXPECT_EQ(d.product_id, 0x2131);
    EXPECT_EQ(d.address, 1);
    EXPECT_EQ(d.strings.at(1), "Cypress");
    EXPECT_EQ(d.strings.at(2), "XXXX");
    EXPECT_EQ(b.board.controller().address(), 1);
    EXPECT_TRUE(b.board.controller().cpu_held());
}

TEST(Board, DefaultDeviceWithoutStringsStallsThem)
{
    BoardWithHost b;
    ASSERT_TRUE(b.board.run_until([&] { return b.host.enumerated(); }, ticks_per_second));
    EXPECT_TRUE(b.host.device().strings.empty());
    auto reply = b.host.control_sync({0x80, 0x06, 0x0301, 0x001B, 130});
    EXPECT_EQ(reply.result, usb::Result::stall);
}

// The chip's default configuration, wTotalLength 0x00DA, is read whole in
// either operating system's order and parses without a warning; alternate
// setting 0, where a configured device starts, has no endpoints, and
// settings 1 and 2 can be chosen.
TEST(Board, DefaultDeviceHasThe218ByteConfigurationWithThreeAlternateSettings)
{
    for (auto order : {usb::EnumerationOrder::windows, usb::EnumerationOrder::linux}) {
        BoardWithHost b;
        b.host.set_enumeration_order(order);
        ASSERT_TRUE(b.board.run_until([&] { return b.host.enumerated(); }, ticks_per_second));
        const usb::DeviceInfo& d = b.host.device();
        EXPECT_EQ(d.configuration.size(), 0xDAu);
        EXPECT_TRUE(d.configuration_warnings.empty()) << d.configuration_warnings.front();
        EXPECT_TRUE(d.endpoints.empty());
        EXPECT_EQ(std::vector<std::uint8_t>(d.device_descriptor.begin() + 14, d.device_descriptor.begin() + 17),
                  (std::vector<std::uint8_t>{0, 0, 0}));  // no manufacturer, product or serial number
        for (std::uint16_t alternate : {1, 2, 0}) {
            EXPECT_EQ(b.host.control_sync({0x01, 0x0B, alternate, 0, 0}).result, usb::Result::ok);
            EXPECT_EQ(b.host.control_sync({0x81, 0x0A, 0, 0, 1}).data, (std::vector<std::uint8_t>{std::uint8_t(alternate)}));
        }
        EXPECT_EQ(b.host.control_sync({0x01, 0x0B, 3, 0, 0}).result, usb::Result::stall);
    }
}

TEST(Board, FirmwareLoadRequestWritesRamAndReleasesTheCore)
{
    BoardWithHost b;
    ASSERT_TRUE(b.board.run_until([&] { return b.host.enumerated(); }, ticks_per_second));
    // sjmp $ at 0x0000, then read it back through the upload direction.
    EXPECT_EQ(b.host.control_sync({0x40, 0xA0, 0x0000, 0, 2}, {0x80, 0xFE}).result, usb::Result::ok);
    auto back = b.host.control_sync({0xC0, 0xA0, 0x0000, 0, 2});
    ASSERT_EQ(back.result, usb::Result::ok);
    EXPECT_EQ(back.data, (std::vector<std::uint8_t>{0x80, 0xFE}));
    EXPECT_EQ(b.host.control_sync({0x40, 0xA0, 0x7F92, 0, 1}, {0x00}).result, usb::Result::ok);
    EXPECT_FALSE(b.board.controller().cpu_held());
    b.board.run_for(ticks_per_ms);
    EXPECT_EQ(b.board.cpu().pc(), 0x0000);
    EXPECT_GT(b.board.cpu().instructions(), 100u);
}

// A hold and release through CPUCS is a reset of the 8051: its serial port,
// Timer 2 with its reload, and its interrupt enables start from 0 again.
TEST(Board, ReleaseFromResetClearsTheSerialPortTimer2AndInterruptEnables)
{
    BoardWithHost b;
    ASSERT_TRUE(b.board.run_until([&] { return b.host.enumerated(); }, ticks_per_second));
    EXPECT_EQ(b.host.control_sync({0x40, 0xA0, 0x0000, 0, 2}, {0x80, 0xFE}).result, usb::Result::ok); // sjmp $
    EXPECT_EQ(b.host.control_sync({0x40, 0xA0, 0x7F92, 0, 1}, {0x00}).result, usb::Result::ok);
    const std::uint8_t ie = 0xA8;
    const std::pair<std::uint8_t, std::uint8_t> written[] = {
        {SerialPort0::SCON0, 0x50}, {Timer2::RCAP2L, 0xF3}, {Timer2::RCAP2H, 0xFF}, {Timer2::TL2, 0xF3},
        {Timer2::TH2, 0xFF}, {Timer2::T2CON, 0x34}, {ie, 0x90}};
    for (auto [addr, value] : written) b.board.cpu().set_sfr(addr, value);
    b.board.run_for(ticks_per_ms);
    EXPECT_EQ(b.host.control_sync({0x40, 0xA0, 0x7F92, 0, 1}, {0x01}).result, usb::Result::ok);
    EXPECT_EQ(b.host.control_sync({0x40, 0xA0, 0x7F92, 0, 1}, {0x00}).result, usb::Result::ok);
    sim::SerialPort0& serial = b.board.serial();
    for (auto [addr, value] : written)
        if (addr != ie) {
            EXPECT_EQ(serial.sfr_read(addr), 0) << std::hex << int(addr);
        }
    EXPECT_EQ(b.board.cpu().sfr(ie), 0);
    EXPECT_EQ(b.board.serial().timer2().reload(), 0);
}

TEST(Board, HoldFromAnEventStopsTheCoreWithinARun)
{
    BoardWithHost b;
    const std::uint8_t count_up[] = {0x04, 0x80, 0xFD}; // inc a; sjmp 0
    b.board.load_image(count_up, sizeof count_up);
    b.board.release_reset();
    b.scheduler.after(ticks_per_ms, [&] { b.board.hold_reset(); });
    b.board.run_for(3 * ticks_per_ms);
    EXPECT_TRUE(b.board.controller().cpu_held());
    // The 8051 ran up to the hold (its last instruction may end just past it), and not after.
    Ticks ran_for = b.board.cpu().machine_cycles() * 4;
    EXPECT_GE(ran_for, ticks_per_ms);
    EXPECT_LT(ran_for, ticks_per_ms + 16);
    std::uint64_t ran = b.board.cpu().instructions();
    b.board.run_for(ticks_per_ms);
    EXPECT_EQ(b.board.cpu().instructions(), ran);
}

struct EchoFirmware : ::testing::Test {
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(b.board.load_intel_hex(read_file(ECHO_FIXTURE_HEX), &error)) << error;
        b.board.release_reset();
        ASSERT_TRUE(b.board.run_until([&] { return b.host.enumerated(); }, 2 * ticks_per_second)) << b.host.log();
    }
    BoardWithHost b;
};

TEST_F(EchoFirmware, IsEnumeratedWithItsOwnDescriptors)
{
    const usb::DeviceInfo& d = b.host.device();
    EXPECT_EQ(d.vendor_id, 0x1234);
    EXPECT_EQ(d.product_id, 0x5678);
    EXPECT_EQ(d.configuration.size(), 32u);
    ASSERT_EQ(d.endpoints.size(), 2u);
    EXPECT_EQ(d.endpoints[0].address, 0x81);
    EXPECT_EQ(d.endpoints[1].address, 0x02);
    EXPECT_EQ(b.host.attach_count(), 1u);
    EXPECT_NE(b.host.log().find("device detached"), std::string::npos);
    EXPECT_NE(b.host.log().find("control 80 06 00 02 00 00 20 00 -> ok, 32 bytes: 09 02 20 00"), std::string::npos);
}

TEST_F(EchoFirmware, StallsWhatItDoesNotServe)
{
    EXPECT_EQ(b.host.control_sync({0x80, 0x06, 0x0300, 0, 255}).result, usb::Result::stall);
    EXPECT_EQ(b.host.control_sync({0xC0, 0x42, 0, 0, 4}).result, usb::Result::stall);
    // The next request is served again: the stall lasted one transfer.
    EXPECT_EQ(b.host.control_sync({0x80, 0x06, 0x0100, 0, 18}).data.size(), 18u);
}

TEST_F(EchoFirmware, EchoesInterruptPackets)
{
    for (std::uint8_t n : {1, 7, 64}) {
        std::vector<std::uint8_t> packet(n);
        for (std::size_t i = 0; i < n; ++i) packet[i] = std::uint8_t(n + i);
        ASSERT_EQ(b.host.interrupt_out_sync(2, packet, 10 * ticks_per_ms), usb::Result::ok);
        auto echoed = b.host.interrupt_in_sync(1, 10 * ticks_per_ms);
        ASSERT_EQ(echoed.result, usb::Result::ok);
        EXPECT_EQ(echoed.data, packet);
    }
}

} // namespace
} // namespace sim
