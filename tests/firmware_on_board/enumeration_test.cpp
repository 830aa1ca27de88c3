// The bridge image downloaded into the board as the host program does it
// (hold the 8051, write the 4096-byte block with the firmware-load request,
// release), then renumerating and enumerated by the emulated host.
#include "firmware_image.h"
#include "sim/board/board.h"
#include "sim/hid/bridge_hid_client.h"
#include "sim/usb/usb_ids.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sim {
namespace {

struct BridgeOnBoard : ::testing::Test {
    void SetUp() override
    {
        board.attach_host(host);
        ASSERT_TRUE(board.run_until([&] { return host.enumerated(); }, ticks_per_second));
        ASSERT_EQ(host.device().vendor_id, usb_ids::blank_board.vendor);
        host.on_detach([this](const usb::DeviceInfo&) {
            if (!left_bus_at) left_bus_at = scheduler.now();
        });
        // Download, as the EZ-USB driver would carry ezusb_halt_8051 and ezusb_download.
        ASSERT_EQ(host.control_sync({0x40, 0xA0, 0x7F92, 0, 1}, {0x01}).result, usb::Result::ok);
        std::vector<std::uint8_t> block(firmware_image, firmware_image + firmware_image_length);
        block.resize(4096, 0x00);
        for (std::size_t at = 0; at < block.size(); at += 1024) {
            std::vector<std::uint8_t> chunk(block.begin() + at, block.begin() + at + 1024);
            ASSERT_EQ(host.control_sync({0x40, 0xA0, std::uint16_t(at), 0, 1024}, chunk).result, usb::Result::ok);
        }
    }
    // ezusb_run_8051: the release, CPUCS = 0. Returns once the request has ended.
    usb::Result release()
    {
        usb::Result result = usb::Result::cancelled;
        bool ended = false;
        host.control({0x40, 0xA0, 0x7F92, 0, 1}, {0x00}, [&](usb::Result r, const std::vector<std::uint8_t>&) {
            result = r;
            ended_at = scheduler.now();
            ended = true;
        });
        board.run_until([&] { return ended; }, 6 * ticks_per_second);
        released_at = host.data_stage_end();
        return result;
    }

    Scheduler scheduler;
    Board board{scheduler};  // blank, with no strings, as the chip shows itself
    usb::UsbHost host{scheduler};
    Ticks released_at = 0;  // the release's data stage: the 8051 starts
    Ticks ended_at = 0;     // the release's status stage, or its failure
    Ticks left_bus_at = 0;  // the firmware's first disconnect
};

// The status stage of the release in the next transaction (a root port), or
// a frame or two later (a hub's split transactions, a busy controller): the
// firmware stays on the bus until the request is done, and only then leaves.
class ReleaseStatusStage : public BridgeOnBoard, public ::testing::WithParamInterface<int> {};

TEST_P(ReleaseStatusStage, EndsBeforeTheFirmwareLeavesTheBus)
{
    host.set_status_stage_delay(GetParam() * ticks_per_ms);
    EXPECT_EQ(release(), usb::Result::ok) << host.log();
    ASSERT_TRUE(board.run_until([&] { return left_bus_at != 0; }, ticks_per_second));
    EXPECT_LT(ended_at, left_bus_at);
    std::printf("status stage %d frames late: %.1f us from the data stage to the status stage, %.1f us to DISCON\n",
                GetParam(), double(ended_at - released_at) / ticks_per_us,
                double(left_bus_at - released_at) / ticks_per_us);
}

INSTANTIATE_TEST_SUITE_P(Frames, ReleaseStatusStage, ::testing::Values(0, 1, 2));

TEST_F(BridgeOnBoard, RenumeratesAsTheHidBridge)
{
    ASSERT_EQ(release(), usb::Result::ok);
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
    // It left the bus once the host had had its frames for the release's
    // status stage: 5 ms of the firmware's counted milliseconds.
    EXPECT_GE(detached_at - released_at, 5 * ticks_per_ms);
    EXPECT_LT(detached_at - released_at, 6 * ticks_per_ms);
}

TEST_F(BridgeOnBoard, AnswersGetStatusAndGetConfigurationAfterEnumeration)
{
    ASSERT_EQ(release(), usb::Result::ok);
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
