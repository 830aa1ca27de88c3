// The host program's whole run against the real bridge image on the
// emulated board, on emulated time: the download, the renumeration, the
// search, the terminal through the HID driver model, the firmware and the
// far end of the serial line, ESC and the closing lines.
#include "emulated_system.h"
#include "firmware_image.h"
#include "host_main.h"
#include "host_texts.h"
#include "test_world.h"
#include "serial/com_port.h"
#include "serial/hid_port.h"
#include "sim/ezusb/registers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using drivers::EmulatedSystem;
using namespace host_texts;

const std::string assigned_com3 = assigned(3);
const std::string port_com3 = port_is(3);
const std::string closing = ended + press_key;

// One plugged-in board (settled on the bus before the program starts) and
// the runs of the host program against it, each in a fresh test world;
// `prepare` sets up more of that world before the program starts.
struct SystemRun : ::testing::Test {
    void make_system(EmulatedSystem::Options options)
    {
        system = std::make_shared<EmulatedSystem>(options);
        ASSERT_TRUE(system->settle());
    }

    // Run the program with `keys` pushed as (text, visible-from) pairs; the
    // console text and the exit status.
    struct Outcome {
        std::string console;
        std::optional<int> status;
        int scans = 0;
        std::vector<std::string> opened;  // names opened for reading, in order
        std::vector<platform::Call> hid_features;
        std::vector<platform::Call> winusb_transfers;
    };
    // The board pulled out (8051 held, off the bus) `after` from now.
    void unplug_after(sim::Ticks after)
    {
        system->scheduler().after(after, [this] {
            system->board().hold_reset();
            system->board().controller().xdata_write(sim::ezusb::USBCS,
                                                     sim::ezusb::USBCS_DISCOE | sim::ezusb::USBCS_DISCON);
        });
    }
    Outcome run(const std::vector<std::pair<std::string, std::chrono::nanoseconds>>& keys,
                const std::function<void(platform::TestWorld&)>& prepare = {})
    {
        platform::TestWorld world(std::make_unique<drivers::BoardClock>(system));
        system->install(world);
        if (prepare)
            prepare(world);
        hid_port_choose(nullptr);  // as at a program's start
        for (const auto& [text, at] : keys)
            world.keys().push(text, at);
        Outcome outcome;
        int returned = -1;
        outcome.status = platform::run_to_exit([&] {
            char name[] = "tazlin-terminal";
            char* argv[] = {name, nullptr};
            char* envp[] = {nullptr};
            returned = tazlin_main(1, argv, envp);
        });
        if (!outcome.status)
            outcome.status = returned;
        outcome.console = world.console_text();
        outcome.scans = (int)world.calls_of("RegOpenKeyExA").size();
        for (const auto& call : world.calls_of("CreateFileA"))
            if (call.result != (int64_t)(intptr_t)INVALID_HANDLE_VALUE && (call.args[0] & GENERIC_READ))
                outcome.opened.push_back(call.name);
        outcome.hid_features = world.calls_of("HidD_SetFeature");
        outcome.winusb_transfers = world.calls_of("WinUsb_ControlTransfer");
        return outcome;
    }

    std::shared_ptr<EmulatedSystem> system;
};

TEST_F(SystemRun, FirstStartTransfersTheFirmwareAndFindsThePortAfterTheRenumeration)
{
    make_system({});
    // The line is typed at once (the terminal reads it as soon as it runs);
    // ESC and the closing key come once the echo has had time to return.
    Outcome first = run({{"abc\r", 0ns}, {"\x1b" "x", 8s}});
    // Off the bus 1.5 s, enumerated, listed 1.5 s later: the fifth scan, at
    // 4 s, finds the port, after two search lines.
    EXPECT_EQ(first.console, banner + transferred + searching + searching + assigned_com3 + start_line +
                                 "abc\r\n" + "abc\n" + closing);
    EXPECT_EQ(first.status, std::optional<int>(0));
    EXPECT_EQ(first.scans, 5);
    // The image is in RAM as downloaded; code byte 0x0045 alone is the
    // chip's (its USB autovector rewrites it on each USB interrupt).
    for (int i = 0; i < firmware_image_length; i++) {
        if (i != 0x45) {
            ASSERT_EQ(system->board().memory()[i], firmware_image[i]) << "at " << i;
        }
    }
    // The driver passed 9600 bps on in the feature report (byte 1 = 0x25).
    auto feature = system->host().control_sync({0xA1, 0x01, 0x0300, 0, 5});
    EXPECT_EQ(feature.data, (std::vector<uint8_t>{0x80, 0x25, 0x00, 0x00, 0x03}));

    // The board now runs the bridge: no longer the EZ-USB driver's, so the
    // second start says so, and the port is there at the first scan.
    Outcome second = run({{"\x1b" "x", 0ns}});
    EXPECT_EQ(second.console, banner + not_found_or_transferred + port_com3 + start_line + closing);
    EXPECT_EQ(second.status, std::optional<int>(0));
    EXPECT_EQ(second.scans, 1);
}

// Behind a hub the release's status stage comes a frame after its data
// stage: the board is loaded all the same, and the port found as before.
TEST_F(SystemRun, ThroughAHubTheReleaseEndsAFrameLateAndThePortIsFound)
{
    make_system({});
    system->host().set_status_stage_delay(sim::ticks_per_ms);
    Outcome first = run({{"\x1b" "x", 8s}});
    EXPECT_EQ(first.console, banner + transferred + searching + searching + assigned_com3 + start_line + closing);
    EXPECT_EQ(first.status, std::optional<int>(0));
    EXPECT_NE(system->host().log().find("control 40 A0 92 7F 00 00 01 00 -> ok"), std::string::npos);
}

TEST_F(SystemRun, LinesReachTheFarEndAt9600AndItsBytesPassTheDisplayFilter)
{
    EmulatedSystem::Options options;
    options.board = EmulatedSystem::BoardFixture::bridge;
    options.far_end = EmulatedSystem::FarEnd::scripted;
    make_system(options);
    // Every class of the filter: controls dropped (1, 7, ESC), TAB, CR, LF,
    // 0x7F, ordinary bytes and two Shift-JIS pairs.
    const std::string answer = "\x01\x07X\tY\r\nZ\x7f\x1b[2J\x82\xa0\x88\x9f";
    system->scripted()->expect({'h', 'i', '\r'}, std::vector<uint8_t>(answer.begin(), answer.end()));
    Outcome outcome = run({{"hi\r", 0ns}, {"\x1b" "x", 2s}});

    EXPECT_EQ(outcome.console, banner + not_found_or_transferred + port_com3 + start_line + "hi\r\n" +
                                   "X\tY\n\nZ\x7f[2J\x82\xa0\x88\x9f" + closing);
    EXPECT_EQ(outcome.status, std::optional<int>(0));
    ASSERT_TRUE(system->scripted()->script_done()) << system->scripted()->script_error();
    const auto& received = system->scripted()->received();
    ASSERT_EQ(received.size(), 3u);
    for (const auto& r : received)
        EXPECT_TRUE(r.stop_bit_ok);
    // One write each, so each byte is a frame of its own: about 10 bit
    // times of 9600 bps apart (1.04 ms; the board's reload gives 9615 bps),
    // and well under the 1 ms USB frame plus a character time that a
    // byte-per-report path costs.
    const sim::Ticks bit = sim::ticks_per_second / 9600;
    for (size_t i = 1; i < received.size(); i++) {
        sim::Ticks gap = received[i].at - received[i - 1].at;
        EXPECT_GE(gap, 95 * bit / 10);
        EXPECT_LT(gap, 4 * sim::ticks_per_ms);
    }
}

// The far end sends 4000 bytes at 9600 bps while a line is held open for
// 8 s: more than the driver's queue, the board's ring and the UART hold
// together (and, without the vendor drivers, more than the HID class's 32
// reports, which it drops when full). The terminal drains the port while
// the line is edited, and shows every byte, in order, once the line is sent.
struct LongEdit : SystemRun, ::testing::WithParamInterface<EmulatedSystem::Drivers> {};

TEST_P(LongEdit, BytesFromTheFarEndDuringALongEditAreAllShownInOrder)
{
    EmulatedSystem::Options options;
    options.board = EmulatedSystem::BoardFixture::bridge;
    options.far_end = EmulatedSystem::FarEnd::scripted;
    options.drivers = GetParam();
    bool vendor = options.drivers == EmulatedSystem::Drivers::vendor;
    make_system(options);
    std::vector<uint8_t> answer;
    std::string shown;
    for (int i = 0; i < 4000; i++) {
        char c = i % 80 == 79 ? '\r' : (char)('0' + i % 75);
        answer.push_back((uint8_t)c);
        shown += c == '\r' ? '\n' : c;
    }
    system->scripted()->expect({'g', 'o', '\r'}, answer);
    // "x" is typed ahead: its line is open from the moment "go" has gone,
    // before the answer's first byte is back, until Enter 8 s later.
    Outcome outcome = run({{"go\rx", 0ns}, {"\r", 8s}, {"\x1b" "x", 10s}});

    EXPECT_EQ(outcome.console, banner + not_found_or_transferred + (vendor ? port_com3 : using_hid) + start_line +
                                   "go\r\n" + "x\r\n" + shown + closing);
    EXPECT_EQ(system->board().serial().overruns(), 0u);
    ASSERT_TRUE(system->scripted()->script_done()) << system->scripted()->script_error();
    if (!vendor)
        EXPECT_EQ(system->hid_class_driver().device()->dropped_reports(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, LongEdit,
                         ::testing::Values(EmulatedSystem::Drivers::vendor, EmulatedSystem::Drivers::none),
                         [](const auto& info) {
                             return info.param == EmulatedSystem::Drivers::vendor ? "vendor" : "none";
                         });

// ---- a system without the two vendor drivers: Windows' own HID class and WinUSB ----

const std::string bridge_hid_path = drivers::HidClassDriver::bridge_interface_path;

EmulatedSystem::Options driverless(EmulatedSystem::BoardFixture board)
{
    EmulatedSystem::Options options;
    options.board = board;
    options.drivers = EmulatedSystem::Drivers::none;
    return options;
}

TEST_F(SystemRun, WithoutTheVendorDriversTheBridgeIsUsedThroughItsHidInterface)
{
    make_system(driverless(EmulatedSystem::BoardFixture::bridge));
    Outcome outcome = run({{"abc\r", 0ns}, {"\x1b" "x", 5s}});
    // Found on the first scan, taken on the third: no search line yet.
    EXPECT_EQ(outcome.console, banner + not_found_or_transferred + using_hid + start_line + "abc\r\n" + "abc\n" +
                                   closing);
    EXPECT_EQ(outcome.status, std::optional<int>(0));
    EXPECT_EQ(outcome.scans, 3);
    EXPECT_EQ(outcome.opened, std::vector<std::string>{bridge_hid_path});
    // The speed as the COM driver sends it, after report id 0.
    ASSERT_EQ(outcome.hid_features.size(), 1u);
    EXPECT_EQ(outcome.hid_features[0].data, (platform::Bytes{0x00, 0x80, 0x25, 0x00, 0x00, 0x03}));
    auto feature = system->host().control_sync({0xA1, 0x01, 0x0300, 0, 5});
    EXPECT_EQ(feature.data, (std::vector<uint8_t>{0x80, 0x25, 0x00, 0x00, 0x03}));
}

// Through WinUSB a release whose status stage comes after the board left
// (20 ms: past the firmware's wait) fails, and is done all the same: the
// board is gone, and comes back as the bridge.
TEST_F(SystemRun, WithoutTheVendorDriversAReleaseEndingAfterTheBoardLeftIsDone)
{
    make_system(driverless(EmulatedSystem::BoardFixture::blank));
    system->host().set_status_stage_delay(20 * sim::ticks_per_ms);
    Outcome first = run({{"\x1b" "x", 8s}});
    EXPECT_EQ(first.console.substr(0, (banner + transferred).size()), banner + transferred);
    EXPECT_NE(first.console.find(using_hid), std::string::npos);
    EXPECT_EQ(first.status, std::optional<int>(0));
    EXPECT_NE(system->host().log().find("control 40 A0 92 7F 00 00 01 00 -> disconnected"), std::string::npos);
}

// The whole first start on a system with nothing installed for the bridge:
// the blank board, bound to WinUSB, gets the firmware through it; the bridge
// it becomes is found through its HID interface.
TEST_F(SystemRun, WithoutTheVendorDriversTheBlankBoardIsLoadedThroughWinUsb)
{
    make_system(driverless(EmulatedSystem::BoardFixture::blank));
    Outcome first = run({{"abc\r", 0ns}, {"\x1b" "x", 8s}});
    // Off the bus 1.5 s, back as the bridge, its HID interface 0.3 s later:
    // seen on the third scan (2 s), taken on the fifth.
    EXPECT_EQ(first.console, banner + transferred + searching + searching + using_hid + start_line + "abc\r\n" +
                                 "abc\n" + closing);
    EXPECT_EQ(first.status, std::optional<int>(0));
    EXPECT_EQ(first.opened, (std::vector<std::string>{drivers::WinUsbDriver::board_interface_path, bridge_hid_path}));
    // The driver path's requests: string 1 (a stock board has none, so
    // string 2 is not asked for), halt, the block in 1024-byte chunks, run.
    std::vector<std::string> requests;
    for (const auto& call : first.winusb_transfers)
        requests.push_back(std::to_string(call.args[1]) + " " + std::to_string(call.args[2]) + " " +
                           std::to_string(call.args[4]));
    EXPECT_EQ(requests, (std::vector<std::string>{"6 769 130", "160 32658 1", "160 0 1024",
                                                  "160 1024 1024", "160 2048 1024", "160 3072 1024", "160 32658 1"}));
    for (int i = 0; i < firmware_image_length; i++) {
        if (i != 0x45) {
            ASSERT_EQ(system->board().memory()[i], firmware_image[i]) << "at " << i;
        }
    }
    // The next start finds no blank board and the bridge at once.
    Outcome second = run({{"\x1b" "x", 3s}});
    EXPECT_EQ(second.console, banner + not_found_or_transferred + using_hid + start_line + closing);
}

TEST_F(SystemRun, AnOrdinaryComPortDoesNotStopTheHidInterface)
{
    make_system(driverless(EmulatedSystem::BoardFixture::bridge));
    Outcome outcome = run({{"\x1b" "x", 3s}}, [](platform::TestWorld& world) {
        world.registry().set_string(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\Serial0",
                                    "COM1");
    });
    EXPECT_EQ(outcome.console, banner + not_found_or_transferred + using_hid + start_line + closing);
    EXPECT_EQ(outcome.opened, std::vector<std::string>{bridge_hid_path});
}

// Pulled out under the terminal, the HID port is dead as a COM port whose
// device has left: lines go nowhere, nothing arrives, ESC still ends it.
TEST_F(SystemRun, ABridgeUnpluggedUnderTheHidTerminalEndsAsADeadPortDoes)
{
    make_system(driverless(EmulatedSystem::BoardFixture::bridge));
    unplug_after(3 * sim::ticks_per_second);
    Outcome outcome = run({{"abc\r", 4s}, {"\x1b" "x", 6s}});
    EXPECT_EQ(outcome.console, banner + not_found_or_transferred + using_hid + start_line + "abc\r\n" + closing);
    EXPECT_EQ(outcome.status, std::optional<int>(0));
    EXPECT_FALSE(system->host().device_connected());
}

// With the vendor drivers, the HID interface appears before the driver lists
// its port (0.3 s against 1.5 s after the renumeration): the port still
// wins, and the HID interface is never opened for I/O.
TEST_F(SystemRun, APortListedByTheVendorDriverStillWinsOverTheHidInterface)
{
    make_system({});
    Outcome outcome = run({{"abc\r", 0ns}, {"\x1b" "x", 8s}});
    EXPECT_EQ(outcome.console, banner + transferred + searching + searching + assigned_com3 + start_line +
                                   "abc\r\n" + "abc\n" + closing);
    EXPECT_EQ(outcome.opened, std::vector<std::string>{"\\\\.\\COM3"});
    EXPECT_TRUE(outcome.hid_features.empty());
}

}  // namespace

// A line written through the HID interface and the port closed at once (ESC
// at the editor right behind a pasted line): the line has left the
// terminal, so all of it reaches the far end, its CR too, although the board
// had not taken it at the close (closing the handle cancels a pending write).
TEST_F(SystemRun, ALineWrittenJustBeforeTheHidPortClosesStillReachesTheFarEndWhole)
{
    EmulatedSystem::Options options = driverless(EmulatedSystem::BoardFixture::bridge);
    options.far_end = EmulatedSystem::FarEnd::scripted;
    make_system(options);
    const std::string line = "a line that ends just before ESC";
    std::vector<uint8_t> expected(line.begin(), line.end());
    expected.push_back('\r');
    system->scripted()->expect(expected, {});
    {
        platform::TestWorld world(std::make_unique<drivers::BoardClock>(system));
        system->install(world);
        Sleep(500);  // the HID class lists the bridge
        hid_port_choose(bridge_hid_path.c_str());
        com_speed = 9600;
        com_open_or_exit();
        com_put_string(line.c_str());
        com_put_byte(13);
        com_close();
        hid_port_choose(nullptr);
        drivers::BoardClock(system).advance(100ms);  // the board runs on after the close
    }
    EXPECT_TRUE(system->scripted()->script_done()) << system->scripted()->script_error() << ": "
                                                   << system->scripted()->received().size() << " bytes came";
}
