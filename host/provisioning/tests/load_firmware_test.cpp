// load_firmware against a scripted board on the EZ-USB driver.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "scripted_ezusb.h"
#include "firmware_image.h"
#include "provisioning/load_firmware.h"

namespace {

using platform::Bytes;
using platform::TestWorld;
using test::ezusb_requests;
using test::ScriptedEzusb;
using Requests = std::vector<std::string>;

const Requests strings_only{"string 1", "string 2"};
const Requests full_load{"string 1", "string 2", "halt", "download 4096", "run"};

class LoadFirmware : public ::testing::Test {
protected:
    // A board behind \\.\ezusb-0 reporting these strings.
    std::shared_ptr<ScriptedEzusb> board(const std::string& manufacturer, const std::string& product)
    {
        auto device = std::make_shared<ScriptedEzusb>(manufacturer, product);
        world.add_device("\\\\.\\ezusb-0", device);
        return device;
    }
    int load() { return load_firmware(0, &handle, firmware_image, "Cypress", "XXXX"); }
    size_t closes() const { return world.calls_of("CloseHandle").size(); }

    TestWorld world;
    HANDLE handle = NULL;
};

TEST_F(LoadFirmware, NoDevice)
{
    EXPECT_EQ(load(), -1);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ezusb_requests(world).empty());
    EXPECT_EQ(closes(), 0u);
    EXPECT_EQ(world.console_text(), "");
}

TEST_F(LoadFirmware, MatchingBoardIsLeftAloneAndClosed)
{
    board("Cypress", "XXXX");
    EXPECT_EQ(load(), 0);
    EXPECT_EQ(ezusb_requests(world), strings_only);
    EXPECT_EQ(closes(), 1u);
    EXPECT_EQ(world.console_text(), "");
}

class LoadFirmwareOtherStrings : public LoadFirmware,
                                 public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

// Any difference, in case or in length too, gets the firmware.
TEST_P(LoadFirmwareOtherStrings, HaltDownloadRunClose)
{
    board(GetParam().first, GetParam().second);
    EXPECT_EQ(load(), 0);
    EXPECT_EQ(ezusb_requests(world), full_load);
    EXPECT_EQ(closes(), 1u);
    EXPECT_EQ(world.console_text(), "");

    const platform::Call download = world.calls_of("DeviceIoControl")[3];
    ASSERT_EQ(download.data.size(), 4096u);
    Bytes image(firmware_image, firmware_image + firmware_image_length);
    EXPECT_EQ(Bytes(download.data.begin(), download.data.begin() + firmware_image_length), image);
    EXPECT_EQ(Bytes(download.data.begin() + firmware_image_length, download.data.end()),
              Bytes(4096 - firmware_image_length, download_filler));
}

INSTANTIATE_TEST_SUITE_P(Boards, LoadFirmwareOtherStrings,
                         ::testing::Values(std::pair{"Cypress", "EZ-USB FX"}, std::pair{"Cypress", "XXX"},
                                           std::pair{"Cypress", "XXXXX"}, std::pair{"Acme", "XXXX"},
                                           std::pair{"cypress", "XXXX"}, std::pair{"CYPRESS", "XXXX"},
                                           std::pair{"Cypress Semiconductor", "XXXX"}, std::pair{"Cypres", "XXXX"},
                                           std::pair{"", ""}));

// A string request that fails means the board has no such string (a stock
// chip stalls them all): it is not the bridge, and gets the firmware, also
// where the strings it does show would match. Without string 1 string 2 is
// not asked for.
class LoadFirmwareMissingStrings : public LoadFirmware, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(LoadFirmwareMissingStrings, HaltDownloadRunClose)
{
    auto device = board("Cypress", "XXXX");
    for (int index : GetParam())
        device->strings.erase(index);
    Requests expected = full_load;
    if (GetParam().front() == 1)
        expected.erase(std::find(expected.begin(), expected.end(), "string 2"));
    EXPECT_EQ(load(), 0);
    EXPECT_EQ(ezusb_requests(world), expected);
    EXPECT_EQ(closes(), 1u);
    EXPECT_EQ(world.console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Boards, LoadFirmwareMissingStrings,
                         ::testing::Values(std::vector<int>{1}, std::vector<int>{2}, std::vector<int>{1, 2}));

struct Failure {
    const char* what;
    int failing_cpucs;    // CPUCS value whose write fails, or -1
    bool failing_download;
    Requests requests;
    const char* printed;
};
void PrintTo(const Failure& f, std::ostream* out) { *out << f.what; }

class LoadFirmwareFailure : public LoadFirmware, public ::testing::WithParamInterface<Failure> {};

TEST_P(LoadFirmwareFailure, StopsThereAndCloses)
{
    const Failure& f = GetParam();
    auto device = board("Cypress", "EZ-USB");
    device->fails = [&f](DWORD code, const uint8_t* in, DWORD) {
        return (code == ezusb_ioctl_vendor_request && in[9] == f.failing_cpucs) ||
               (code == ezusb_ioctl_download && f.failing_download);
    };
    EXPECT_EQ(load(), -1) << f.what;
    EXPECT_EQ(ezusb_requests(world), f.requests) << f.what;
    EXPECT_EQ(closes(), 1u) << f.what;
    EXPECT_EQ(world.console_text(), f.printed) << f.what;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LoadFirmwareFailure,
    ::testing::Values(
        Failure{"halt", 1, false, {"string 1", "string 2", "halt"}, "i8051 halt err.\n"},
        Failure{"download: no release follows", -1, true, {"string 1", "string 2", "halt", "download 4096"},
                "usb dwnload err.\n"},
        Failure{"release", 0, false, full_load, "i8051 run err.\n"}));

// The carried image fits the block the board is given.
TEST(DownloadBlock, HoldsTheCarriedImage)
{
    EXPECT_GT(firmware_image_length, 0);
    EXPECT_LE(firmware_image_length, download_block_bytes);
}

}  // namespace
