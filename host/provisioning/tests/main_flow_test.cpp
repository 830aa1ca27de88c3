// main's flow with the bridge's port appearing in the registry over
// emulated time: each Sleep(1000) of the search moves the clock by a second,
// and the registry changes that fall due on the way are made then.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_main.h"
#include "host_texts.h"
#include "scripted_ezusb.h"
#include "firmware_image.h"
#include "provisioning/load_firmware.h"
#include "serial/hid_port.h"
#include "hid_device.h"

namespace {

using namespace std::chrono_literals;
using platform::Nanoseconds;
using namespace host_texts;

std::string times(int n, const std::string& text)
{
    std::string all;
    for (int i = 0; i < n; i++)
        all += text;
    return all;
}

// A clock that makes scheduled changes to the world once their time has come.
class ScheduledClock : public platform::ManualClock {
public:
    void at(Nanoseconds when, std::function<void()> change) { changes_.push_back({when, std::move(change)}); }
    void advance(Nanoseconds duration) override
    {
        ManualClock::advance(duration);
        for (auto& change : changes_) {
            if (change.action && change.when <= now()) {
                auto action = std::move(change.action);
                change.action = nullptr;
                action();
            }
        }
    }

private:
    struct Change {
        Nanoseconds when;
        std::function<void()> action;
    };
    std::vector<Change> changes_;
};

class MainFlow : public ::testing::Test {
protected:
    MainFlow() : clock(new ScheduledClock), world(std::unique_ptr<platform::Clock>(clock)) {}

    // List \Device\Tazlin<index> = COM<port> once the search has slept so
    // many times, with a scripted port behind it.
    void list_bridge_port_after(int sleeps, int index, int port)
    {
        world.add_serial_port(port);
        clock->at(sleeps * 1s, [this, index, port] { world.list_bridge_port(index, port); });
    }
    // A board on the EZ-USB driver whose strings are already the bridge's.
    void board_ready() { world.add_device("\\\\.\\ezusb-0", std::make_shared<test::ScriptedEzusb>("Cypress", "XXXX")); }
    // Run main with an ESC for the terminal and a key for the last wait.
    void run_main()
    {
        hid_port_choose(nullptr);  // as at a program's start
        world.keys().push(27);
        world.keys().push('k');
        char program[] = "tazlin-terminal.exe";
        char* argv[] = {program, nullptr};
        char* envp[] = {nullptr};
        status = platform::run_to_exit([&] { returned = tazlin_main(1, argv, envp); });
    }
    size_t sleeps() const
    {
        auto calls = world.calls_of("Sleep");
        for (const auto& call : calls)
            EXPECT_EQ(call.args[0], 1000u);
        return calls.size();
    }
    size_t scans() const { return world.calls_of("RegOpenKeyExA").size(); }
    std::string opened_port() const
    {
        for (const auto& call : world.calls_of("CreateFileA"))
            if (call.name.rfind("\\\\.\\COM", 0) == 0)
                return call.name;
        return "";
    }

    ScheduledClock* clock;
    platform::TestWorld world;
    std::optional<int> status;
    int returned = -1;
};

class MainFoundOnScan : public MainFlow, public ::testing::WithParamInterface<int> {};

TEST_P(MainFoundOnScan, PausesOnlyAfterFailedScans)
{
    int scan = GetParam();
    list_bridge_port_after(scan - 1, 0, 5);
    run_main();
    EXPECT_EQ(status, std::nullopt);
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(scans(), (size_t)scan);
    EXPECT_EQ(sleeps(), (size_t)scan - 1);
    EXPECT_EQ(world.console_text(), banner + not_found_or_transferred + times(scan > 3 ? scan - 3 : 0, searching) +
                                        port_is(5) + start_line + ended + press_key);
    EXPECT_EQ(world.calls_of("_getch").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Scans, MainFoundOnScan, ::testing::Values(1, 3, 4, 7));

class MainNeverFound : public MainFlow, public ::testing::WithParamInterface<bool> {};

TEST_P(MainNeverFound, SevenScansThenAdviceAndStatus1)
{
    bool provisioned = GetParam();
    if (provisioned)
        board_ready();
    run_main();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(scans(), 7u);
    EXPECT_EQ(sleeps(), 7u);
    EXPECT_EQ(world.console_text(), banner + (provisioned ? transferred : not_found_or_transferred) + times(5, searching) +
                                        not_found + (provisioned ? "" : check_cable) + press_key);
    // The advice, one key, and only then the end.
    const auto& calls = world.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 2].function, "_getch");
    EXPECT_EQ(calls.back().function, "exit");
    EXPECT_EQ(world.calls_of("_getch").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Provisioned, MainNeverFound, ::testing::Values(false, true));

// Ordinary serial ports alone give a negative mask: the search goes on.
TEST_F(MainFlow, NegativeMaskKeepsSearching)
{
    world.registry().set_string(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\Serial0", "COM1");
    list_bridge_port_after(2, 0, 6);
    run_main();
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(scans(), 3u);
    EXPECT_EQ(opened_port(), "\\\\.\\COM6");
}

struct Choice {
    std::vector<int> ports;
    int chosen;
};
void PrintTo(const Choice& c, std::ostream* out) { *out << "COM" << c.chosen; }

class MainChoosesPort : public MainFlow, public ::testing::WithParamInterface<Choice> {};

TEST_P(MainChoosesPort, LowestListedBridgePort)
{
    board_ready();
    int index = 0;
    for (int port : GetParam().ports)
        list_bridge_port_after(0, index++, port);
    run_main();
    EXPECT_EQ(returned, 0);
    int chosen = GetParam().chosen;
    EXPECT_EQ(opened_port(), "\\\\.\\COM" + std::to_string(chosen));
    EXPECT_EQ(world.console_text(), banner + transferred + assigned(chosen) + start_line + ended + press_key);
}

INSTANTIATE_TEST_SUITE_P(Masks, MainChoosesPort,
                         ::testing::Values(Choice{{5, 3}, 3}, Choice{{30}, 30}, Choice{{0, 30}, 0},
                                           Choice{{12, 29, 30}, 12}));

// A board on the driver that does not yet run the bridge is loaded with the
// image the program carries, at index 0.
TEST_F(MainFlow, LoadsTheCarriedImageIntoBoard0)
{
    world.add_device("\\\\.\\ezusb-0", std::make_shared<test::ScriptedEzusb>("Cypress", "EZ-USB"));
    list_bridge_port_after(1, 0, 4);
    run_main();
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(world.console_text(), banner + transferred + assigned(4) + start_line + ended + press_key);
    EXPECT_EQ(test::ezusb_requests(world), (std::vector<std::string>{"string 1", "string 2", "halt",
                                                                     "download 4096", "run"}));
    platform::Bytes block(download_block_bytes);
    make_download_block(block.data(), firmware_image);
    EXPECT_EQ(world.calls_of("DeviceIoControl")[3].data, block);
    EXPECT_EQ(world.calls_of("CreateFileA")[0].name, "\\\\.\\ezusb-0");
}

// ---- the bridge's HID interface, when no bridge port is listed ----

// A HID collection that says it is the bridge and takes every report; its
// reads never end (no byte comes). open_refused: opens for I/O fail.
class StubBridgeHid : public platform::HidDevice {
public:
    explicit StubBridgeHid(bool open_refused = false) : open_refused_(open_refused) {}
    LONG open(DWORD access, DWORD) override
    {
        return open_refused_ && (access & GENERIC_READ) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS;
    }
    DWORD attributes(HIDD_ATTRIBUTES& attributes) override
    {
        attributes.VendorID = 0x04B4;
        attributes.ProductID = 0x5502;
        return ERROR_SUCCESS;
    }
    DWORD set_feature(const uint8_t*, DWORD length) override { return length == 6 ? 0 : ERROR_INVALID_USER_BUFFER; }
    DWORD get_feature(uint8_t*, DWORD) override { return ERROR_INVALID_FUNCTION; }
    std::shared_ptr<platform::PendingIo> start_read(uint8_t*, DWORD) override
    {
        struct Never : platform::PendingIo {
            bool finished() override { return cancelled; }
            void cancel() override { cancelled = true, error = ERROR_OPERATION_ABORTED; }
            bool cancelled = false;
        };
        return std::make_shared<Never>();
    }
    std::shared_ptr<platform::PendingIo> start_write(const uint8_t*, DWORD count) override
    {
        return std::make_shared<platform::FinishedIo>(true, count);
    }

private:
    bool open_refused_;
};

const char* const stub_hid_path = "\\\\?\\hid#vid_04b4&pid_5502#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";

struct HidListing {
    const char* what;
    std::vector<int> present_on_scans;  // 1-based scans that find the interface
    int taken_on_scan;                  // 0: never
};
void PrintTo(const HidListing& l, std::ostream* out) { *out << l.what; }

class MainTakesHid : public MainFlow, public ::testing::WithParamInterface<HidListing> {
protected:
    // The interface listed before each scan that finds it, and taken away
    // before the others (scan k comes after k - 1 sleeps).
    void list_on_scans(const std::vector<int>& scans)
    {
        world.add_device(stub_hid_path, std::make_shared<StubBridgeHid>());
        for (int scan = 1; scan <= 7; scan++) {
            bool present = std::find(scans.begin(), scans.end(), scan) != scans.end();
            auto change = [this, present] {
                if (present)
                    world.list_device({"HID\\VID_04B4&PID_5502\\1", {"HID\\VID_04B4&PID_5502"}, "HID",
                                       {{platform::hid_interface_class, stub_hid_path}}});
                else
                    world.unlist_device("HID\\VID_04B4&PID_5502\\1");
            };
            if (scan == 1)
                change();
            else
                clock->at((scan - 1) * 1s, change);
        }
    }
};

TEST_P(MainTakesHid, OnlyAfterThreeScansInARowWithoutAPort)
{
    list_on_scans(GetParam().present_on_scans);
    run_main();
    int taken = GetParam().taken_on_scan;
    if (taken == 0) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(opened_port(), "");
        return;
    }
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(sleeps(), (size_t)taken - 1);
    EXPECT_EQ(world.console_text(), banner + not_found_or_transferred + times(taken > 3 ? taken - 3 : 0, searching) +
                                        using_hid + start_line + ended + press_key);
    auto features = world.calls_of("HidD_SetFeature");
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].data, (platform::Bytes{0x00, 0x80, 0x25, 0x00, 0x00, 0x03}));
}

INSTANTIATE_TEST_SUITE_P(Listings, MainTakesHid,
                         ::testing::Values(HidListing{"there from the start", {1, 2, 3, 4, 5, 6, 7}, 3},
                                           HidListing{"gone once in between", {1, 2, 4, 5, 6, 7}, 6},
                                           HidListing{"never three in a row", {1, 2, 4, 5, 7}, 0}));

TEST_F(MainFlow, ABridgePortListedMeanwhileWinsOverTheHidInterface)
{
    world.add_device(stub_hid_path, std::make_shared<StubBridgeHid>());
    world.list_device({"HID\\VID_04B4&PID_5502\\1", {"HID\\VID_04B4&PID_5502"}, "HID",
                       {{platform::hid_interface_class, stub_hid_path}}});
    list_bridge_port_after(2, 0, 4);
    run_main();
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(opened_port(), "\\\\.\\COM4");
    EXPECT_TRUE(world.calls_of("HidD_SetFeature").empty());
}

TEST_F(MainFlow, AHidInterfaceThatDoesNotOpenEndsWithItsLineAndStatus1)
{
    world.add_device(stub_hid_path, std::make_shared<StubBridgeHid>(true));
    world.list_device({"HID\\VID_04B4&PID_5502\\1", {"HID\\VID_04B4&PID_5502"}, "HID",
                       {{platform::hid_interface_class, stub_hid_path}}});
    run_main();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(world.console_text(), banner + not_found_or_transferred + using_hid + start_line +
                                        cp932("ブリッジのHIDインターフェースを開けません\n"));
}

}  // namespace
