// The HID virtual-COM-port driver model on the emulated bridge: the port's
// listing after the driver's delay and its removal, the exclusive open, the
// speed in the feature report, OUT reports of at most 62 bytes, and the
// receive queue filled by IN reports.
#include "emulated_system.h"
#include "sim/hid/bridge_hid_client.h"
#include "test_world.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using drivers::EmulatedSystem;
using drivers::HidComPortDriver;

// The bridge already running on the board, with a scripted device at the
// far end of its line.
struct HidComPort : ::testing::Test {
    static EmulatedSystem::Options options()
    {
        EmulatedSystem::Options o;
        o.board = EmulatedSystem::BoardFixture::bridge;
        o.far_end = EmulatedSystem::FarEnd::scripted;
        return o;
    }
    void listed_and_installed()
    {
        ASSERT_TRUE(system->settle());
        system->install(world);
    }
    HANDLE open_com3()
    {
        return CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    }
    bool set_speed(HANDLE port, DWORD bps)
    {
        DCB dcb{};
        GetCommState(port, &dcb);
        dcb.BaudRate = bps;
        return SetCommState(port, &dcb);
    }
    sim::Board& board() { return system->board(); }

    std::shared_ptr<EmulatedSystem> system = std::make_shared<EmulatedSystem>(options());
    platform::TestWorld world{std::make_unique<drivers::BoardClock>(system)};
};

TEST_F(HidComPort, IsListedTheDriversDelayAfterEnumerationAndTakenAwayWhenTheBridgeLeaves)
{
    system->install(world);
    const auto* values = world.registry().values(HKEY_LOCAL_MACHINE, HidComPortDriver::serial_map);
    ASSERT_TRUE(board().run_until([&] { return system->host().enumerated(); }, 3 * sim::ticks_per_second));
    sim::Ticks enumerated_at = system->scheduler().now();
    ASSERT_TRUE(board().run_until([&] { return system->hid_driver().listed(); }, 3 * sim::ticks_per_second));
    sim::Ticks delay = system->scheduler().now() - enumerated_at;
    EXPECT_GE(delay, HidComPortDriver::default_listing_delay);
    EXPECT_LT(delay, HidComPortDriver::default_listing_delay + sim::ticks_per_ms);
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ((*values)[0].name, "\\Device\\Tazlin0");
    EXPECT_EQ(std::string((const char*)(*values)[0].data.data()), "COM3");

    HANDLE port = open_com3();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // Unplugged: the 8051 held and the board off the bus.
    board().hold_reset();
    board().controller().xdata_write(sim::ezusb::USBCS, sim::ezusb::USBCS_DISCOE | sim::ezusb::USBCS_DISCON);
    board().run_for(sim::ticks_per_ms);
    EXPECT_TRUE(values->empty());
    DWORD done = 0;
    EXPECT_FALSE(WriteFile(port, "x", 1, &done, NULL));
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_EQ(open_com3(), INVALID_HANDLE_VALUE);
}

TEST_F(HidComPort, OpensOnceAtATime)
{
    listed_and_installed();
    HANDLE port = open_com3();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_com3(), INVALID_HANDLE_VALUE);
    // The driver itself refuses, whatever the sharing asked for.
    EXPECT_EQ(system->hid_driver().port()->open(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
              ERROR_ACCESS_DENIED);
    CloseHandle(port);
    HANDLE again = open_com3();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    // Never closed: its process ends, and the next one may open the port.
    {
        platform::TestWorld next{std::make_unique<drivers::BoardClock>(system)};
        system->install(next);
        EXPECT_NE(open_com3(), INVALID_HANDLE_VALUE);
    }
    EXPECT_FALSE(system->hid_driver().port()->held());
}

TEST_F(HidComPort, SendsTheSpeedInTheFeatureReportAndRefusesOtherFrames)
{
    listed_and_installed();
    HANDLE port = open_com3();
    // GET_REPORT reads back what the board stored.
    sim::hid::BridgeHidClient probe(system->host());
    struct Case {
        DWORD bps;
        uint8_t byte1;
    };
    for (Case c : {Case{9600, 0x25}, Case{57600, 0xE1}, Case{300, 0x01}}) {
        ASSERT_TRUE(set_speed(port, c.bps));
        auto feature = probe.get_feature_report();
        ASSERT_EQ(feature.data.size(), 5u);
        EXPECT_EQ(feature.data[1], c.byte1) << c.bps;
    }
    DCB dcb{};
    GetCommState(port, &dcb);
    dcb.Parity = EVENPARITY;
    EXPECT_FALSE(SetCommState(port, &dcb));
    GetCommState(port, &dcb);
    EXPECT_EQ(dcb.BaudRate, 300u);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    CloseHandle(port);
}

TEST_F(HidComPort, CarriesWrittenBytesInReportsOfAtMost62AndQueuesReceivedOnes)
{
    listed_and_installed();
    HANDLE port = open_com3();
    ASSERT_TRUE(set_speed(port, 9600));
    sim::ScriptedDevice& device = *system->scripted();
    std::string text(150, 0);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = char('!' + i % 90);
    auto com = system->hid_driver().port();
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(port, text.data(), (DWORD)text.size(), &done, NULL));
    EXPECT_EQ(done, text.size());
    // WriteFile returned before the board took the bytes.
    EXPECT_GT(com->unsent(), 0u);
    ASSERT_TRUE(board().run_until([&] { return device.received().size() >= text.size(); }, sim::ticks_per_second));
    EXPECT_EQ(com->out_reports(), 3u);  // 62 + 62 + 26
    std::vector<uint8_t> received = device.received_bytes();
    EXPECT_EQ(std::string(received.begin(), received.end()), text);

    device.send(std::vector<uint8_t>(text.begin(), text.begin() + 100));
    ASSERT_TRUE(board().run_until([&] { return com->available() >= 100; }, sim::ticks_per_second));
    DWORD errors = 1;
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(port, &errors, &status));
    EXPECT_EQ(status.cbInQue, 100u);
    EXPECT_EQ(errors, 0u);
    char buffer[100];
    ASSERT_TRUE(ReadFile(port, buffer, 100, &done, NULL));
    EXPECT_EQ(std::string(buffer, done), text.substr(0, 100));
    ASSERT_TRUE(ClearCommError(port, &errors, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    CloseHandle(port);
}

TEST_F(HidComPort, HoldsBackInReportsWhileTheReceiveQueueIsFullAndLosesNothing)
{
    listed_and_installed();
    HANDLE port = open_com3();
    ASSERT_TRUE(SetupComm(port, 1024, 1024));
    ASSERT_TRUE(set_speed(port, 9600));
    // More than the queue holds, less than the queue and the board's
    // 1024-byte receive ring together.
    std::vector<uint8_t> sent(1500);
    for (size_t i = 0; i < sent.size(); i++)
        sent[i] = uint8_t(i * 7 + i / 256);
    system->scripted()->send(sent);
    board().run_for(2 * sim::ticks_per_second);
    DWORD errors = 0;
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(port, &errors, &status));
    EXPECT_LE(status.cbInQue, 1024u);
    EXPECT_GT(status.cbInQue, 1024u - 2 * 62);

    std::vector<uint8_t> received;
    ASSERT_TRUE(board().run_until([&] {
        uint8_t buffer[100];
        DWORD done = 0;
        ReadFile(port, buffer, sizeof buffer, &done, NULL);
        received.insert(received.end(), buffer, buffer + done);
        return received.size() >= sent.size();
    }, sim::ticks_per_second)) << received.size() << " bytes";
    EXPECT_EQ(received, sent);
    CloseHandle(port);
}

}  // namespace
