// The bridge image downloaded into the board as the host program does it
// (hold the 8051, write the 4096-byte block with the firmware-load request,
// release), then renumerating and enumerated by the emulated host.
#include "firmware_image.h"
#include "sim/board/board.h"
#include "sim/hid/bridge_hid_client.h"
#include "sim/usb/usb_ids.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim {
namespace {

struct BridgeOnBoard : ::testing::Test {
    void SetUp() override
    {
        board.attach_host(host);
        ASSERT_TRUE(board.run_until([&] { return host.enumerated(); }, ticks_per_second));
        ASSERT_EQ(host.device().vendor_id, usb_ids::blank_board.vendor);
        // Download, as the EZ-USB driver would carry ezusb_halt_8051, ezusb_download, ezusb_run_8051.
        ASSERT_EQ(host.control_sync({0x40, 0xA0, 0x7F92, 0, 1}, {0x01}).result, usb::Result::ok);
        std::vector<std::uint8_t> block(firmware_image, firmware_image + firmware_image_length);
        block.resize(4096, 0x00);
        for (std::size_t at = 0; at < block.size(); at += 1024) {
            std::vector<std::uint8_t> chunk(block.begin() + at, block.begin() + at + 1024);
            ASSERT_EQ(host.control_sync({0x40, 0xA0, std::uint16_t(at), 0, 1024}, chunk).result, usb::Result::ok);
        }
        released_at = scheduler.now();
        ASSERT_EQ(host.control_sync({0x40, 0xA0, 0x7F92, 0, 1}, {0x00}).result, usb::Result::ok);
    }

    Scheduler scheduler;
    Board board{scheduler, Board::Options{ezusb::DefaultStrings{"Blank board", "EZ-USB"}}};
    usb::UsbHost host{scheduler};
    Ticks released_at = 0;
};

TEST_F(BridgeOnBoard, RenumeratesAsTheHidBridge)
{
    Ticks detached_at = 0, attached_at = 0;
    ASSERT_TRUE(board.run_until([&] {
        if (!detached_at && !host.device_connected()) detached_at = scheduler.now();
        if (detached_at && !attached_at && host.device_connected()) attached_at = scheduler.now();
        return host.enumerated() && host.device().vendor_id == usb_ids::bridge.vendor;
    }, 5 * ticks_per_second)) << host.log();
    const usb::DeviceInfo& d = host.device();
    EXPECT_EQ(d.product_id, usb_ids::bridge.product);
    EXPECT_EQ(d.strings.at(1), "Cypress");
    EXPECT_EQ(d.strings.at(2), "Cypress USB-Serial Bridge");
    EXPECT_TRUE(d.hid);
    EXPECT_EQ(d.configuration.size(), 41u);
    EXPECT_EQ(d.report_descriptor.size(), 36u);
    EXPECT_EQ(d.set_idle_result, usb::Result::stall);
    ASSERT_EQ(d.endpoints.size(), 2u);
    // Off the bus for the 1500 counted milliseconds of the firmware's
    // reconnect (each a loop of 24,120 clocks, plus the calls).
    ASSERT_GT(attached_at, detached_at);
    EXPECT_GE(attached_at - detached_at, 1500 * ticks_per_ms);
    EXPECT_LT(attached_at - detached_at, 1530 * ticks_per_ms);
    EXPECT_LT(detached_at - released_at, ticks_per_ms);
}

TEST_F(BridgeOnBoard, AnswersGetStatusAndGetConfigurationAfterEnumeration)
{
    ASSERT_TRUE(board.run_until([&] { return host.enumerated() && host.device().vendor_id == usb_ids::bridge.vendor; },
                                5 * ticks_per_second)) << host.log();
    auto config = host.control_sync({0x80, 0x08, 0, 0, 1});
    ASSERT_EQ(config.result, usb::Result::ok);
    EXPECT_EQ(config.data, (std::vector<std::uint8_t>{1}));
    auto status = host.control_sync({0x80, 0x00, 0, 0, 2});
    EXPECT_EQ(status.data, (std::vector<std::uint8_t>{0, 0}));
    // The feature report: five zero bytes before any SET_REPORT.
    auto feature = host.control_sync({0xA1, 0x01, 0x0300, 0, 5});
    ASSERT_EQ(feature.result, usb::Result::ok);
    EXPECT_EQ(feature.data, (std::vector<std::uint8_t>(5, 0)));
}

} // namespace
} // namespace sim
