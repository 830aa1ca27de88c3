// The host's own functions, and the whole program, in the usb world on
// fixture trees with fake nodes: a blank board provisioned through usbfs,
// the pipe codes as usbfs transfers, a bridge found in the serial-port map
// and used as a COM port over its hidraw node, the program's run from the
// download to its terminal, an unplugging, and nodes the user may not open.
#include "console_charset.h"
#include "firmware_image.h"
#include "host_main.h"
#include "host_texts.h"
#include "provisioning/ezusb.h"
#include "provisioning/load_firmware.h"
#include "serial/com_port.h"
#include "serial/hid_port.h"
#include "serial/hid_scan.h"
#include <hidsdi.h>
#include "serial/port_scan.h"
#include "sysfs_fixture.h"
#include "test_world.h"
#include "usb_fakes.h"
#include "usb_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using linux_usb::UsbSystem;
using linux_usb::testing::FakeUsbfsBoard;
using linux_usb::testing::SocketHidraw;
using linux_usb::testing::SysfsFixture;
using namespace std::chrono_literals;

// A TestWorld whose clock is the usb world's, over a fixture tree.
struct UsbWorld : ::testing::Test {
    UsbSystem::Options options()
    {
        UsbSystem::Options o;
        o.root = tree.root();
        o.open_usbfs = [this](const std::string&, linux_usb::NodeProblem&) { return linux_usb::testing::fake_usbfs(board); };
        o.open_hidraw = [this](const std::string& node, linux_usb::NodeProblem& problem) { return hidraws.open(node, problem); };
        return o;
    }
    // A bridge at port with the node /dev/<hidraw>, talking through a socketpair.
    SocketHidraw& plug_bridge(int port, const std::string& hidraw)
    {
        return hidraws.add(tree.plug_hidraw(port, hidraw, usb_ids::bridge));
    }

    SysfsFixture tree;
    std::shared_ptr<FakeUsbfsBoard> board = std::make_shared<FakeUsbfsBoard>();
    linux_usb::testing::SocketHidraws hidraws;
    std::shared_ptr<UsbSystem> system = std::make_shared<UsbSystem>(options());
    platform::TestWorld world{std::make_unique<linux_usb::UsbClock>(system)};
};

TEST_F(UsbWorld, ProvisionsABlankBoardThroughItsUsbfsNode)
{
    tree.plug_usb_device(2, usb_ids::blank_board, 5);
    system->install(world);
    HANDLE handle;
    ASSERT_EQ(load_firmware(0, &handle, firmware_image, "Cypress", "XXXX"), 0);
    std::vector<std::string> expected = {
        "control 80 06 0301 001b 130",  // string 1, with the record's language id: stalled,
        "control 40 a0 7f92 0000 1",    // so not the bridge: CPUCS = 1
        "control 40 a0 0000 0000 1024", // the 4096-byte block in four chunks
        "control 40 a0 0400 0000 1024",
        "control 40 a0 0800 0000 1024",
        "control 40 a0 0c00 0000 1024",
        "control 40 a0 7f92 0000 1",    // CPUCS = 0
    };
    EXPECT_EQ(board->log, expected);
    ASSERT_EQ(board->control_data.size(), 6u);
    EXPECT_EQ(board->control_data[0], std::vector<uint8_t>{1});
    std::vector<uint8_t> block;
    for (size_t i = 1; i <= 4; i++)
        block.insert(block.end(), board->control_data[i].begin(), board->control_data[i].end());
    ASSERT_EQ(block.size(), 4096u);
    EXPECT_TRUE(std::equal(firmware_image, firmware_image + firmware_image_length, block.begin()));
    EXPECT_EQ(board->control_data[5], std::vector<uint8_t>{0});
    // A board showing the expected strings is left alone; a stall fails the code.
    board->strings = {{1, "Cypress"}, {2, "XXXX"}};
    board->log.clear();
    EXPECT_EQ(load_firmware(0, &handle, firmware_image, "Cypress", "XXXX"), 0);
    EXPECT_EQ(board->log.size(), 2u);
    board->stall = true;
    EXPECT_EQ(load_firmware(0, &handle, firmware_image, "Cypress", "XXXX"), -1);
    // No second board: no \\.\ezusb-1.
    EXPECT_EQ(ezusb_open(1, &handle), -1);
}

// The release's status stage may come after the firmware took the board off
// the bus (through a hub, a busy controller): usbfs fails the request. It is
// done all the same when the node then reports the board gone.
TEST_F(UsbWorld, AFailedReleaseIsDoneWhenTheBoardLeavesTheBus)
{
    struct Case {
        int error;
        bool leaves;
        int result;
        const char* printed;
    };
    const Case cases[] = {
        {EPROTO, true, 0, ""},    {ETIMEDOUT, true, 0, ""}, {EPIPE, true, 0, ""},
        {ENODEV, true, 0, ""},    {EPROTO, false, -1, "i8051 run err.\n"},
        {EPIPE, false, -1, "i8051 run err.\n"},
    };
    tree.plug_usb_device(2, usb_ids::blank_board, 5);
    system->install(world);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strerror(c.error)) + (c.leaves ? ", the board leaves" : ", the board stays"));
        board->release_errno = c.error;
        board->left_bus = false;
        board->on_control_out = [&](uint16_t value, const std::vector<uint8_t>& data) {
            if (value == 0x7F92 && data == std::vector<uint8_t>{0})
                board->left_bus = c.leaves;
        };
        size_t printed_before = world.console_text().size();
        HANDLE handle;
        EXPECT_EQ(load_firmware(0, &handle, firmware_image, "Cypress", "XXXX"), c.result);
        EXPECT_EQ(world.console_text().substr(printed_before), c.printed);
    }
}

// Without the vendor drivers the same board gets the same requests through
// WinUSB over its usbfs node; a board whose strings cannot be read is loaded.
struct WinUsbCase {
    const char* what;
    std::map<uint8_t, std::string> strings;
    std::vector<std::string> log;
};
void PrintTo(const WinUsbCase& c, std::ostream* out) { *out << c.what; }

const std::vector<std::string> download_requests = {
    "control 40 a0 7f92 0000 1",    "control 40 a0 0000 0000 1024", "control 40 a0 0400 0000 1024",
    "control 40 a0 0800 0000 1024", "control 40 a0 0c00 0000 1024", "control 40 a0 7f92 0000 1"};

std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& rest)
{
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

struct UsbWorldWinUsb : UsbWorld, ::testing::WithParamInterface<WinUsbCase> {};

TEST_P(UsbWorldWinUsb, ProvisionsTheBlankBoardWithTheDriversRequests)
{
    UsbSystem::Options chosen = options();
    chosen.vendor_drivers = false;
    auto system = std::make_shared<UsbSystem>(chosen);
    platform::TestWorld world{std::make_unique<linux_usb::UsbClock>(system)};
    board->strings = GetParam().strings;
    tree.plug_usb_device(2, usb_ids::blank_board, 5);
    system->install(world);
    HANDLE handle;
    EXPECT_EQ(ezusb_open(0, &handle), -1);
    EXPECT_EQ(load_firmware(0, &handle, firmware_image, "Cypress", "XXXX"), 0);
    EXPECT_EQ(board->log, GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, UsbWorldWinUsb,
    ::testing::Values(
        WinUsbCase{"a blank board's",
                   {{1, "Blank board"}, {2, "EZ-USB"}},
                   then({"control 80 06 0301 001b 130", "control 80 06 0302 001b 130"}, download_requests)},
        WinUsbCase{"none", {}, then({"control 80 06 0301 001b 130"}, download_requests)},
        WinUsbCase{"the bridge's", {{1, "Cypress"}, {2, "XXXX"}},
                   {"control 80 06 0301 001b 130", "control 80 06 0302 001b 130"}}));

// Through WinUSB too a release that fails (its status stage after the board
// left) is done when the board's interface is then gone; one whose board
// stays is the driver path's error.
TEST_F(UsbWorld, AFailedWinUsbReleaseIsDoneWhenTheBoardLeaves)
{
    UsbSystem::Options chosen = options();
    chosen.vendor_drivers = false;
    int port = 2;
    for (bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "the board leaves" : "the board stays");
        auto system = std::make_shared<UsbSystem>(chosen);
        platform::TestWorld world{std::make_unique<linux_usb::UsbClock>(system)};
        tree.plug_usb_device(port, usb_ids::blank_board, 5 + port);
        board->release_errno = EPROTO;
        board->on_control_out = [&, port](uint16_t value, const std::vector<uint8_t>& data) {
            if (value == 0x7F92 && data == std::vector<uint8_t>{0} && leaves)
                tree.unplug(port);
        };
        system->install(world);
        HANDLE handle;
        EXPECT_EQ(load_firmware(0, &handle, firmware_image, "Cypress", "XXXX"), leaves ? 0 : -1);
        EXPECT_EQ(world.console_text(), leaves ? "" : "i8051 run err.\n");
        if (!leaves)
            tree.unplug(port);
        port++;
    }
}

TEST_F(UsbWorld, PipeCodesBecomeClearHaltAndBulkTransfersOnTheEndpoints)
{
    tree.plug_usb_device(2, usb_ids::blank_board, 5);
    system->install(world);
    HANDLE handle;
    ASSERT_EQ(ezusb_open(0, &handle), 0);
    ASSERT_EQ(ezusb_reset_pipe(&handle, 1), 0);
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 13 + i / 256);
    ASSERT_EQ(ezusb_bulk_write(&handle, 0, data.data(), (int)data.size()), 0);
    EXPECT_EQ(board->bulk_out, data);
    board->bulk_in = {std::vector<uint8_t>(64, 0xAB), std::vector<uint8_t>(36, 0xCD)};
    uint8_t buffer[100] = {};
    // The first piece ends short (one packet): the read reports what came.
    EXPECT_EQ(ezusb_bulk_read(&handle, 1, buffer, sizeof buffer), 64);
    std::vector<std::string> expected = {
        "claim 0", "clear_halt 82",
        // The host's 32768-byte chunks, each in usbfs pieces of 16 KiB.
        "bulk 02 16384", "bulk 02 16384", "bulk 02 7232",
        "bulk 82 100",
    };
    EXPECT_EQ(board->log, expected);
    // Pipe 2 would be alternate setting 1's endpoint: not a pipe. A write to
    // an IN pipe and a stalled endpoint fail.
    board->log.clear();
    EXPECT_EQ(ezusb_reset_pipe(&handle, 2), -1);
    EXPECT_EQ(ezusb_bulk_write(&handle, 1, data.data(), 10), -1);
    EXPECT_TRUE(board->log.empty());
    board->stall = true;
    EXPECT_EQ(ezusb_reset_pipe(&handle, 0), -1);
    EXPECT_EQ(ezusb_bulk_read(&handle, 1, buffer, sizeof buffer), -1);
    ezusb_close(&handle);
}

TEST_F(UsbWorld, ABridgeIsListedAndCarriesTheCommCallsInReports)
{
    SocketHidraw& bridge = plug_bridge(3, "hidraw1");
    tree.plug_hidraw(1, "hidraw0", {0x046D, 0xC31C});
    system->install(world);
    EXPECT_EQ(scan_serial_ports(), 1 << 3);
    HANDLE port = com_open(3, 9600);
    com_handle = port;
    ASSERT_EQ(bridge.features->size(), 1u);
    EXPECT_EQ((*bridge.features)[0], (std::vector<uint8_t>{0, 0x80, 0x25, 0, 0, 0x03}));

    com_put_byte(0x141);
    std::vector<uint8_t> out = bridge.written();
    ASSERT_EQ(out.size(), 65u);  // report number 0, then the 64-byte report
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0, 0x02, 1, 0x41}));

    std::vector<uint8_t> in(64, 0);
    in[1] = 3;
    in[2] = 'x', in[3] = 'y', in[4] = 'z';
    bridge.send_in_report(in);
    in[1] = 200;  // more than a report holds: 62 are taken
    bridge.send_in_report(in);
    EXPECT_EQ(com_rx_count(), 3u + 62u);
    EXPECT_EQ(com_get_byte(), 'x');
    EXPECT_EQ(com_get_byte(), 'y');
    // The node is the program's alone while open.
    EXPECT_EQ(CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    com_close();
}

TEST_F(UsbWorld, AnUnpluggedBridgeLeavesTheMapAndComesBackUnderItsNumber)
{
    SocketHidraw& first = plug_bridge(3, "hidraw1");
    system->install(world);
    HANDLE port = com_open(3, 9600);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    tree.unplug(3);
    first.hang_up();
    Sleep(300);
    EXPECT_EQ(scan_serial_ports(), 0);
    DWORD errors = 0;
    COMSTAT status{};
    EXPECT_FALSE(ClearCommError(port, &errors, &status));
    CloseHandle(port);

    plug_bridge(4, "hidraw2");
    plug_bridge(3, "hidraw3");
    Sleep(300);
    EXPECT_EQ(scan_serial_ports(), (1 << 3) | (1 << 4));
    HANDLE again = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// Without the vendor drivers a bridge's hidraw node is a HID collection:
// found by the program's scan, reports in Windows' layout both ways, the
// refusals of a wrong buffer, and every call failing once the board is gone.
TEST_F(UsbWorld, WithoutTheVendorDriversABridgeIsAHidCollectionOverItsHidrawNode)
{
    UsbSystem::Options chosen = options();
    chosen.vendor_drivers = false;
    auto system = std::make_shared<UsbSystem>(chosen);
    platform::TestWorld world{std::make_unique<linux_usb::UsbClock>(system)};
    SocketHidraw& bridge = plug_bridge(3, "hidraw1");
    system->install(world);
    EXPECT_EQ(scan_serial_ports(), 0);
    char path[512];
    ASSERT_EQ(hid_find_bridge(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), UsbSystem::hid_interface_path("hidraw1"));
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    uint8_t feature[6] = {0, 0x80, 0x25, 0, 0, 3};
    ASSERT_TRUE(HidD_SetFeature(device, feature, sizeof feature));
    EXPECT_EQ(bridge.features->back(), std::vector<uint8_t>(feature, feature + 6));
    EXPECT_FALSE(HidD_SetFeature(device, feature + 1, 5));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_USER_BUFFER);

    std::vector<uint8_t> out(65, 0);
    out[2] = 1, out[3] = 'a';
    OVERLAPPED written{};
    EXPECT_FALSE(WriteFile(device, out.data(), 64, nullptr, &written));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_USER_BUFFER);
    ASSERT_TRUE(WriteFile(device, out.data(), 65, nullptr, &written));
    EXPECT_EQ(bridge.written(), out);

    std::vector<uint8_t> in(64, 0);
    in[1] = 2, in[2] = 'o', in[3] = 'k';
    bridge.send_in_report(in);
    uint8_t report[65];
    OVERLAPPED read{};
    DWORD count = 0;
    EXPECT_FALSE(ReadFile(device, report, 64, nullptr, &read));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_USER_BUFFER);
    ASSERT_TRUE(ReadFile(device, report, sizeof report, nullptr, &read) ||
                GetOverlappedResult(device, &read, &count, TRUE));
    ASSERT_TRUE(GetOverlappedResult(device, &read, &count, FALSE));
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(std::vector<uint8_t>(report + 1, report + 65), in);
    EXPECT_EQ(report[0], 0);

    // A read waiting when the board goes ends as not connected.
    EXPECT_FALSE(ReadFile(device, report, sizeof report, nullptr, &read));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    tree.unplug(3);
    bridge.hang_up();
    EXPECT_FALSE(GetOverlappedResult(device, &read, &count, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(HidD_SetFeature(device, feature, sizeof feature));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    Sleep(300);
    EXPECT_EQ(hid_find_bridge(path, sizeof path), -1);
    EXPECT_TRUE(CloseHandle(device));
}

// With the vendor drivers (\\.\ezusb-0, COM3) or without them (WinUSB over
// the usbfs node, the HID class over the hidraw node): the same board, the
// same requests and reports.
struct UsbWorldProgram : UsbWorld, ::testing::WithParamInterface<bool> {};

TEST_P(UsbWorldProgram, ProvisionsABlankBoardAndRunsItsTerminalOnTheBridgeItBecomes)
{
    bool vendor = GetParam();
    UsbSystem::Options chosen = options();
    chosen.vendor_drivers = vendor;
    auto system = std::make_shared<UsbSystem>(chosen);
    platform::TestWorld world{std::make_unique<linux_usb::UsbClock>(system)};
    hid_port_choose(nullptr);  // as at a program's start
    tree.plug_usb_device(2, usb_ids::blank_board, 5);
    SocketHidraw* bridge = nullptr;
    // Released, the board leaves the bus and comes back in the same place as
    // the bridge, whose far end sends a line once the terminal has set the
    // speed (a report sent before any handle was open would not reach the
    // HID class's new handle).
    board->on_control_out = [&](uint16_t value, const std::vector<uint8_t>& data) {
        if (value != 0x7F92 || data != std::vector<uint8_t>{0})
            return;
        tree.unplug(2);
        bridge = &plug_bridge(2, "hidraw0");
        *bridge->on_feature = [&] {
            std::vector<uint8_t> report(64, 0);
            report[1] = 3;
            report[2] = 'o', report[3] = 'k', report[4] = '\r';
            bridge->send_in_report(report);
        };
    };
    system->install(world);
    // A line, and later (not during its sending, which ESC would cut) the
    // end of the terminal and the last key; the idle terminal waits a
    // frame a look, as in the program's own world.
    world.idle_key_wait = 1ms;
    world.keys().push("hi\r");
    world.keys().push(27, 5s);
    world.keys().push('k', 5s);
    char program[] = "tazlin-terminal";
    char* argv[] = {program, nullptr};
    char* envp[] = {nullptr};
    int returned = -1;
    EXPECT_EQ(platform::run_to_exit([&] { returned = tazlin_main(1, argv, envp); }), std::nullopt);
    EXPECT_EQ(returned, 0);
    const std::string& console = world.console_text();
    EXPECT_NE(console.find(host_texts::transferred), std::string::npos) << console;
    EXPECT_NE(console.find(vendor ? host_texts::assigned(3) : host_texts::using_hid), std::string::npos) << console;
    EXPECT_NE(console.find("ok\n"), std::string::npos) << console;
    ASSERT_NE(bridge, nullptr);
    ASSERT_EQ(bridge->features->size(), 1u);
    EXPECT_EQ((*bridge->features)[0], (std::vector<uint8_t>{0, 0x80, 0x25, 0, 0, 0x03}));
    std::string sent;
    for (std::vector<uint8_t> out = bridge->written(); !out.empty(); out = bridge->written()) {
        ASSERT_EQ(out.size(), 65u);
        sent.append(out.begin() + 3, out.begin() + 3 + out[2]);
    }
    EXPECT_EQ(sent, "hi\r");
    // The same download either way: halt, four chunks, run.
    EXPECT_EQ(std::count_if(board->log.begin(), board->log.end(),
                            [](const std::string& entry) { return entry.rfind("control 40 a0", 0) == 0; }),
              6);
}

// With no board at all the program's own advice names the Windows
// installer; the usb world adds what to check on Linux after it.
TEST_F(UsbWorld, TheNotFoundAdviceEndsWithWhatToCheckOnLinux)
{
    system->install(world);
    world.keys().push('k', 10s);
    char program[] = "tazlin-terminal";
    char* argv[] = {program, nullptr};
    char* envp[] = {nullptr};
    EXPECT_EQ(platform::run_to_exit([&] { tazlin_main(1, argv, envp); }), 1);
    std::string advice = host_texts::cp932(
        "Linuxでは、lsusbにボードのUSB ID（ファームウェア転送前は0547:2131、転送後は04b4:5502）が出ているか、"
        "udevの規則udev/60-tazlin.rulesが/etc/udev/rules.d/にあるかも確かめてください。\n");
    std::string ending = host_texts::not_found + host_texts::check_cable + host_texts::press_key + advice;
    const std::string& console = world.console_text();
    ASSERT_GE(console.size(), ending.size());
    EXPECT_EQ(console.substr(console.size() - ending.size()), ending);
}
INSTANTIATE_TEST_SUITE_P(Drivers, UsbWorldProgram, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "vendor" : "none"; });

// Root's rights open anything: a root test drops to nobody in the child.
void as_unprivileged_user()
{
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        std::_Exit(3);
}

TEST(UsbWorldDeathTest, NodesWithoutAccessSayWhichNodeAndWhichRule)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SysfsFixture tree;
    std::string blank = tree.plug_usb_device(2, usb_ids::blank_board, 5);
    std::string bridge = tree.plug_hidraw(3, "hidraw1", usb_ids::bridge);
    chmod(blank.c_str(), 0);
    chmod(bridge.c_str(), 0);
    EXPECT_EXIT(
        {
            as_unprivileged_user();
            UsbSystem::Options options;
            options.root = tree.root();
            auto system = std::make_shared<UsbSystem>(options);
            platform::TestWorld world{std::make_unique<linux_usb::UsbClock>(system)};
            system->install(world);
            HANDLE handle;
            bool ezusb_refused = ezusb_open(0, &handle) == -1;
            Sleep(2000);  // past udev's grace: listed, and the open says why it fails
            bool listed = scan_serial_ports() == 1 << 3;
            HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            bool com_refused = port == INVALID_HANDLE_VALUE && GetLastError() == (DWORD)ERROR_ACCESS_DENIED;
            // The console's bytes are code page 932, as the host's own.
            std::fputs(platform::Recoder("UTF-8", "CP932").convert(world.console_text()).c_str(), stderr);
            std::_Exit(ezusb_refused && listed && com_refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "001/005を開く権限がありません。udevの規則udev/60-tazlin.rulesが/etc/udev/rules.d/にあるか、"
        "このユーザーがplugdevグループにいるか（id -nG。sudo usermod -aG plugdev \\$USERの後はログインし直す）を確かめ、"
        "ボードを挿し直してください\n"
        ".*hidraw1を開く権限がありません。udevの規則udev/60-tazlin.rules");
}

}  // namespace
