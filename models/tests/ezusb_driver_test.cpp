// The EZ-USB driver model on the emulated board: the control codes as the
// requests they stand for, a stalled or malformed request failing, and the
// board leaving the driver when it renumerates.
#include "emulated_system.h"
#include "firmware_image.h"
#include "test_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using drivers::EmulatedSystem;
using drivers::EzusbDriverDevice;

struct EzusbDriver : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(system->settle());
        system->install(world);
        handle = CreateFileA("\\\\.\\ezusb-0", GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }

    BOOL ioctl(DWORD code, std::vector<uint8_t> in, uint8_t* out = nullptr, DWORD out_bytes = 0)
    {
        returned = 0;
        return DeviceIoControl(handle, code, in.data(), (DWORD)in.size(), out, out_bytes, &returned, NULL);
    }
    // The vendor-request record writing `byte` to CPUCS (0x7F92) with 0xA0.
    static std::vector<uint8_t> cpucs_record(uint8_t byte) { return {0xA0, 0, 0x92, 0x7F, 0, 0, 1, 0, 0, byte}; }

    // A board with strings, to read them; a stock one has none (below).
    static EmulatedSystem::Options with_strings()
    {
        EmulatedSystem::Options options;
        options.blank_strings = sim::ezusb::DefaultStrings{"Blank board", "EZ-USB"};
        return options;
    }

    std::shared_ptr<EmulatedSystem> system = std::make_shared<EmulatedSystem>(with_strings());
    platform::TestWorld world{std::make_unique<drivers::BoardClock>(system)};
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD returned = 0;
};

TEST_F(EzusbDriver, ReadsStringsWithTheRecordsLanguageId)
{
    uint8_t reply[130] = {};
    ASSERT_TRUE(ioctl(EzusbDriverDevice::ioctl_get_string, {1, 0, 0x1B, 0x00}, reply, sizeof reply));
    // "Blank board": length 24, type 3, UTF-16LE.
    EXPECT_EQ(returned, 24u);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 6), (std::vector<uint8_t>{24, 3, 'B', 0, 'l', 0}));
    EXPECT_NE(system->host().log().find("control 80 06 01 03 1B 00 82 00 -> ok"), std::string::npos)
        << system->host().log();
}

TEST_F(EzusbDriver, RefusesWhatTheBoardStallsAndWhatIsMalformed)
{
    uint8_t reply[130] = {};
    struct Case {
        const char* what;
        DWORD code;
        std::vector<uint8_t> in;
    };
    const Case cases[] = {
        {"a string the board does not have (stalled)", EzusbDriverDevice::ioctl_get_string, {5, 0, 0x1B, 0}},
        {"a vendor request the chip stalls", EzusbDriverDevice::ioctl_vendor_request, {0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a short vendor record", EzusbDriverDevice::ioctl_vendor_request, {0xA0, 0, 0x92, 0x7F}},
        {"an outgoing data stage longer than the record's byte", EzusbDriverDevice::ioctl_vendor_request,
         {0xA0, 0, 0x00, 0x10, 0, 0, 2, 0, 0, 0}},
        {"a pipe the default device does not have (reset)", EzusbDriverDevice::ioctl_reset_pipe, {0, 0, 0, 0}},
        {"a pipe the default device does not have (bulk read)", EzusbDriverDevice::ioctl_bulk_read, {0, 0, 0, 0}},
        {"an unknown control code", 0x00222000, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ioctl(c.code, c.in, reply, sizeof reply)) << c.what;
    // The board still answers afterwards.
    EXPECT_TRUE(ioctl(EzusbDriverDevice::ioctl_get_string, {2, 0, 0x1B, 0}, reply, sizeof reply));
}

// The emulated world's blank board is a stock chip: no strings, every
// string request stalled, so the get-string code fails.
TEST(EzusbDriverOnAStockBoard, FailsEveryStringRequest)
{
    auto system = std::make_shared<EmulatedSystem>(EmulatedSystem::Options{});
    ASSERT_TRUE(system->settle());
    platform::TestWorld world{std::make_unique<drivers::BoardClock>(system)};
    system->install(world);
    HANDLE handle = CreateFileA("\\\\.\\ezusb-0", GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(system->host().device().device_descriptor.at(14), 0);  // iManufacturer
    EXPECT_EQ(system->host().device().device_descriptor.at(15), 0);  // iProduct
    for (uint8_t index : {0, 1, 2}) {
        uint8_t reply[130] = {};
        DWORD returned = 0;
        uint8_t record[4] = {index, 0, 0x1B, 0};
        EXPECT_FALSE(DeviceIoControl(handle, EzusbDriverDevice::ioctl_get_string, record, sizeof record, reply,
                                     sizeof reply, &returned, NULL)) << "string " << int(index);
    }
}

// Through a controller so busy that the release's status stage comes after
// the firmware has left the bus, the request fails on the bus, and the driver
// takes it as done once the board has gone.
TEST_F(EzusbDriver, AReleaseWhoseStatusStageComesTooLateIsDoneWhenTheBoardLeaves)
{
    ASSERT_TRUE(ioctl(EzusbDriverDevice::ioctl_vendor_request, cpucs_record(1)));
    std::vector<uint8_t> block(firmware_image, firmware_image + firmware_image_length);
    block.resize(4096, 0);
    ASSERT_TRUE(ioctl(EzusbDriverDevice::ioctl_download, block));
    system->host().set_status_stage_delay(20 * sim::ticks_per_ms);
    EXPECT_TRUE(ioctl(EzusbDriverDevice::ioctl_vendor_request, cpucs_record(0)));
    EXPECT_NE(system->host().log().find("control 40 A0 92 7F 00 00 01 00 -> disconnected"), std::string::npos)
        << system->host().log();
    EXPECT_FALSE(system->ezusb_device()->board_served());
}

TEST_F(EzusbDriver, DownloadsThroughTheLoadRequestAndLosesTheBoardWhenItRenumerates)
{
    ASSERT_TRUE(ioctl(EzusbDriverDevice::ioctl_vendor_request, cpucs_record(1)));
    EXPECT_TRUE(system->board().controller().cpu_held());
    std::vector<uint8_t> block(firmware_image, firmware_image + firmware_image_length);
    block.resize(4096, 0);
    ASSERT_TRUE(ioctl(EzusbDriverDevice::ioctl_download, block));
    EXPECT_EQ(std::memcmp(system->board().memory(), block.data(), block.size()), 0);
    // Four 1024-byte chunks of the load request, from address 0.
    EXPECT_NE(system->host().log().find("control 40 A0 00 0C 00 00 00 04 -> ok"), std::string::npos);
    ASSERT_TRUE(ioctl(EzusbDriverDevice::ioctl_vendor_request, cpucs_record(0)));
    EXPECT_FALSE(system->board().controller().cpu_held());

    // The bridge takes the board off the bus and comes back as itself.
    ASSERT_TRUE(system->board().run_until([&] { return !system->ezusb_device()->board_served(); },
                                          sim::ticks_per_second));
    uint8_t reply[130];
    EXPECT_FALSE(ioctl(EzusbDriverDevice::ioctl_get_string, {1, 0, 0x1B, 0}, reply, sizeof reply));
    ASSERT_TRUE(system->board().run_until([&] { return system->host().enumerated(); }, 3 * sim::ticks_per_second));
    EXPECT_EQ(system->host().device().vendor_id, 0x04B4);
    EXPECT_FALSE(ioctl(EzusbDriverDevice::ioctl_get_string, {1, 0, 0x1B, 0}, reply, sizeof reply));
    EXPECT_EQ(CreateFileA("\\\\.\\ezusb-0", GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL),
              INVALID_HANDLE_VALUE);
}

}  // namespace
