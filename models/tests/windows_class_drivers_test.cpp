// Windows' own drivers on the emulated board, through the Linux layer's
// SetupAPI, hid.dll and winusb.dll: what a program finds, what the calls
// refuse and with which error, and what a device that has left still
// answers.
#include "emulated_system.h"
#include "sim/ezusb/registers.h"
#include "test_world.h"

#include <hidsdi.h>
#include <setupapi.h>
#include <winusb.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using drivers::EmulatedSystem;
using drivers::HidClassDriver;
using drivers::WinUsbDriver;

const std::string hid_path = HidClassDriver::bridge_interface_path;
const std::string board_path = WinUsbDriver::board_interface_path;

struct Driverless : ::testing::Test {
    void start(EmulatedSystem::BoardFixture board)
    {
        EmulatedSystem::Options options;
        options.board = board;
        options.drivers = EmulatedSystem::Drivers::none;
        system = std::make_shared<EmulatedSystem>(options);
        ASSERT_TRUE(system->settle());
        world = std::make_unique<platform::TestWorld>(std::make_unique<drivers::BoardClock>(system));
        system->install(*world);
    }
    HANDLE open(const std::string& path, DWORD access, DWORD flags)
    {
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, flags,
                           NULL);
    }
    HANDLE open_bridge() { return open(hid_path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED); }
    void unplug()
    {
        system->board().hold_reset();
        system->board().controller().xdata_write(sim::ezusb::USBCS, sim::ezusb::USBCS_DISCOE | sim::ezusb::USBCS_DISCON);
        Sleep(100);
    }
    // The interface paths SetupAPI lists for the class now.
    std::vector<std::string> interfaces(const GUID& interface_class)
    {
        std::vector<std::string> paths;
        HDEVINFO set = SetupDiGetClassDevsA(&interface_class, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, NULL, &interface_class, i, &data); i++) {
            char buffer[512];
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, NULL, NULL));
            paths.push_back(detail->DevicePath);
        }
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
        SetupDiDestroyDeviceInfoList(set);
        return paths;
    }
    static GUID hid_class()
    {
        GUID guid;
        HidD_GetHidGuid(&guid);
        return guid;
    }
    // A call's result and the error it left (0 when it succeeded).
    static DWORD error_of(bool ok) { return ok ? 0 : GetLastError(); }

    std::shared_ptr<EmulatedSystem> system;
    std::unique_ptr<platform::TestWorld> world;
};

TEST_F(Driverless, TheBridgeIsListedInTheHidClassWithItsAttributes)
{
    start(EmulatedSystem::BoardFixture::bridge);
    EXPECT_EQ(interfaces(hid_class()), std::vector<std::string>{hid_path});
    // Attributes need no access right.
    HANDLE device = open(hid_path, 0, 0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    ASSERT_TRUE(HidD_GetAttributes(device, &attributes));
    EXPECT_EQ(attributes.Size, sizeof attributes);
    EXPECT_EQ(attributes.VendorID, 0x04B4);
    EXPECT_EQ(attributes.ProductID, 0x5502);
    CloseHandle(device);
    EXPECT_TRUE(interfaces(WinUsbDriver::interface_class).empty());
}

struct Refusal {
    const char* what;
    std::vector<uint8_t> buffer;
    DWORD error;
};
void PrintTo(const Refusal& r, std::ostream* out) { *out << r.what; }

std::vector<uint8_t> report(size_t length, uint8_t id = 0)
{
    std::vector<uint8_t> bytes(length, 0);
    if (length)
        bytes[0] = id;
    return bytes;
}

struct FeatureRefusals : Driverless, ::testing::WithParamInterface<Refusal> {};

TEST_P(FeatureRefusals, AsHidClassGivesThem)
{
    start(EmulatedSystem::BoardFixture::bridge);
    HANDLE device = open_bridge();
    std::vector<uint8_t> buffer = GetParam().buffer;
    EXPECT_EQ(error_of(HidD_SetFeature(device, buffer.data(), (ULONG)buffer.size())), GetParam().error);
    CloseHandle(device);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, FeatureRefusals,
    ::testing::Values(Refusal{"the 5 bytes without the report id", report(5, 0x80), ERROR_INVALID_USER_BUFFER},
                      Refusal{"one byte too many", report(7), ERROR_INVALID_USER_BUFFER},
                      Refusal{"report id 1", report(6, 1), ERROR_INVALID_PARAMETER},
                      Refusal{"id 0 and 9600 8N1", {0, 0x80, 0x25, 0, 0, 3}, 0}));

struct WriteRefusals : Driverless, ::testing::WithParamInterface<Refusal> {};

TEST_P(WriteRefusals, AsHidClassGivesThem)
{
    start(EmulatedSystem::BoardFixture::bridge);
    HANDLE device = open_bridge();
    std::vector<uint8_t> buffer = GetParam().buffer;
    OVERLAPPED overlapped{};
    DWORD written = 0;
    bool ok = WriteFile(device, buffer.data(), (DWORD)buffer.size(), NULL, &overlapped) ||
              (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(device, &overlapped, &written, TRUE));
    EXPECT_EQ(error_of(ok), GetParam().error);
    CloseHandle(device);
}

INSTANTIATE_TEST_SUITE_P(Buffers, WriteRefusals,
                         ::testing::Values(Refusal{"64 bytes without the id", report(64), ERROR_INVALID_USER_BUFFER},
                                           Refusal{"report id 2", report(65, 2), ERROR_INVALID_PARAMETER},
                                           Refusal{"a whole report", report(65), 0}));

TEST_F(Driverless, ReadsAndHandlesOfTheWrongKindAreRefused)
{
    start(EmulatedSystem::BoardFixture::bridge);
    world->add_serial_port(9);
    HANDLE com = CreateFileA("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    HIDD_ATTRIBUTES attributes{};
    uint8_t feature[6] = {};
    EXPECT_EQ(error_of(HidD_GetAttributes(com, &attributes)), (DWORD)ERROR_INVALID_FUNCTION);
    EXPECT_EQ(error_of(HidD_SetFeature(com, feature, sizeof feature)), (DWORD)ERROR_INVALID_FUNCTION);

    HANDLE device = open_bridge();
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    EXPECT_EQ(error_of(WinUsb_Initialize(device, &usb)), (DWORD)ERROR_INVALID_FUNCTION);
    uint8_t buffer[65];
    OVERLAPPED overlapped{};
    EXPECT_EQ(error_of(ReadFile(device, buffer, 64, NULL, &overlapped)), (DWORD)ERROR_INVALID_USER_BUFFER);
    // An overlapped handle needs an OVERLAPPED.
    DWORD read = 0;
    EXPECT_EQ(error_of(ReadFile(device, buffer, sizeof buffer, &read, NULL)), (DWORD)ERROR_INVALID_PARAMETER);
    // Opened for attributes only: no reports.
    HANDLE bare = open(hid_path, 0, FILE_FLAG_OVERLAPPED);
    EXPECT_EQ(error_of(ReadFile(bare, buffer, sizeof buffer, NULL, &overlapped)), (DWORD)ERROR_ACCESS_DENIED);
    // A read with nothing to read stays pending; CancelIo ends it as aborted.
    EXPECT_EQ(error_of(ReadFile(device, buffer, sizeof buffer, NULL, &overlapped)), (DWORD)ERROR_IO_PENDING);
    EXPECT_EQ(error_of(GetOverlappedResult(device, &overlapped, &read, FALSE)), (DWORD)ERROR_IO_INCOMPLETE);
    CancelIo(device);
    EXPECT_EQ(error_of(GetOverlappedResult(device, &overlapped, &read, TRUE)), (DWORD)ERROR_OPERATION_ABORTED);
}

TEST_F(Driverless, AReportWrittenComesBackThroughTheLoopbackAsAnInReport)
{
    start(EmulatedSystem::BoardFixture::bridge);
    HANDLE device = open_bridge();
    uint8_t speed[6] = {0, 0x80, 0x25, 0, 0, 3};
    ASSERT_TRUE(HidD_SetFeature(device, speed, sizeof speed));
    std::vector<uint8_t> out = report(65);
    out[2] = 3;
    std::memcpy(&out[3], "abc", 3);
    OVERLAPPED written{};
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(device, out.data(), 65, NULL, &written) || GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(device, &written, &count, TRUE));
    EXPECT_EQ(count, 65u);
    std::string back;
    uint8_t in[65];
    while (back.size() < 3) {
        OVERLAPPED read{};
        ASSERT_TRUE(ReadFile(device, in, sizeof in, NULL, &read) || GetLastError() == ERROR_IO_PENDING);
        ASSERT_TRUE(GetOverlappedResult(device, &read, &count, TRUE));
        ASSERT_EQ(count, 65u);
        EXPECT_EQ(in[0], 0);  // report id
        back.append(reinterpret_cast<char*>(in + 3), std::min<size_t>(in[2], 62));
    }
    EXPECT_EQ(back, "abc");
}

TEST_F(Driverless, ABridgeThatLeftFailsEveryCallAsNotConnected)
{
    start(EmulatedSystem::BoardFixture::bridge);
    HANDLE device = open_bridge();
    uint8_t buffer[65];
    OVERLAPPED overlapped{};
    DWORD read = 0;
    ASSERT_EQ(error_of(ReadFile(device, buffer, sizeof buffer, NULL, &overlapped)), (DWORD)ERROR_IO_PENDING);
    unplug();
    EXPECT_EQ(error_of(GetOverlappedResult(device, &overlapped, &read, FALSE)), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    uint8_t feature[6] = {0, 0x80, 0x25, 0, 0, 3};
    EXPECT_EQ(error_of(HidD_SetFeature(device, feature, sizeof feature)), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(error_of(ReadFile(device, buffer, sizeof buffer, NULL, &overlapped)), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(interfaces(hid_class()).empty());
    EXPECT_EQ(open_bridge(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CloseHandle(device));
}

TEST_F(Driverless, SetupApiHoldsTheCallerToItsStructureSizes)
{
    start(EmulatedSystem::BoardFixture::bridge);
    GUID hid = hid_class();
    EXPECT_EQ(SetupDiGetClassDevsA(&hid, NULL, NULL, DIGCF_DEVICEINTERFACE), INVALID_HANDLE_VALUE);
    HDEVINFO set = SetupDiGetClassDevsA(&hid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    EXPECT_EQ(error_of(SetupDiEnumDeviceInterfaces(set, NULL, &hid, 0, &data)), (DWORD)ERROR_INVALID_USER_BUFFER);
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, NULL, &hid, 0, &data));
    DWORD needed = 0;
    EXPECT_EQ(error_of(SetupDiGetDeviceInterfaceDetailA(set, &data, NULL, 0, &needed, NULL)),
              (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 4 + hid_path.size() + 1);
    std::vector<char> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = 5;  // the 32-bit size
    EXPECT_EQ(error_of(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, NULL, NULL)),
              (DWORD)ERROR_INVALID_USER_BUFFER);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    EXPECT_EQ(error_of(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed - 1, NULL, NULL)),
              (DWORD)ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, NULL, NULL));
    EXPECT_EQ(detail->DevicePath, hid_path);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(error_of(SetupDiEnumDeviceInterfaces(set, NULL, &hid, 0, &data)), (DWORD)ERROR_INVALID_HANDLE);
}

// ---- WinUSB on the blank board ----

TEST_F(Driverless, TheBlankBoardIsFoundByItsHardwareIdAndInterfaceGuid)
{
    start(EmulatedSystem::BoardFixture::blank);
    HDEVINFO set = SetupDiGetClassDevsA(NULL, "USB", NULL, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    char ids[256] = {};
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, (PBYTE)ids, sizeof ids, &size));
    EXPECT_EQ(type, (DWORD)REG_MULTI_SZ);
    EXPECT_EQ(std::string(ids, size), std::string("USB\\VID_0547&PID_2131&REV_0001\0USB\\VID_0547&PID_2131\0\0", 54));
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    ASSERT_NE(key, (HKEY)INVALID_HANDLE_VALUE);
    char name[64];
    DWORD name_chars = sizeof name;
    char data[128] = {};
    DWORD data_bytes = sizeof data;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &name_chars, NULL, &type, (LPBYTE)data, &data_bytes), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "DeviceInterfaceGUIDs");
    EXPECT_EQ(std::string(data), WinUsbDriver::interface_class_text);
    RegCloseKey(key);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &device));
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_EQ(interfaces(WinUsbDriver::interface_class), std::vector<std::string>{board_path});
}

TEST_F(Driverless, WinUsbRefusesWhatWindowsRefuses)
{
    start(EmulatedSystem::BoardFixture::blank);
    // WinUSB needs an overlapped handle, and one at a time.
    HANDLE plain = open(board_path, GENERIC_READ | GENERIC_WRITE, 0);
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    EXPECT_EQ(error_of(WinUsb_Initialize(plain, &usb)), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(open(board_path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(plain);
    HANDLE file = open(board_path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(WinUsb_Initialize(file, &usb));

    uint8_t reply[18] = {};
    ULONG moved = 0;
    WINUSB_SETUP_PACKET device_descriptor{0x80, 6, 0x0100, 0, 18};
    EXPECT_EQ(error_of(WinUsb_ControlTransfer(usb, device_descriptor, reply, 17, &moved, NULL)),
              (DWORD)ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(WinUsb_ControlTransfer(usb, device_descriptor, reply, sizeof reply, &moved, NULL));
    EXPECT_EQ(moved, 18u);
    EXPECT_EQ(reply[8] | reply[9] << 8, 0x0547);
    WINUSB_SETUP_PACKET unknown_descriptor{0x80, 6, 0x0700, 0, 18};
    EXPECT_EQ(error_of(WinUsb_ControlTransfer(usb, unknown_descriptor, reply, sizeof reply, &moved, NULL)),
              (DWORD)ERROR_GEN_FAILURE);

    // Gone from the bus: the handle stays, every transfer fails.
    unplug();
    EXPECT_EQ(error_of(WinUsb_ControlTransfer(usb, device_descriptor, reply, sizeof reply, &moved, NULL)),
              (DWORD)ERROR_BAD_COMMAND);
    EXPECT_TRUE(interfaces(WinUsbDriver::interface_class).empty());
    EXPECT_TRUE(WinUsb_Free(usb));
    EXPECT_TRUE(CloseHandle(file));
}

// The models and the usb world show the interface GUID the project's INF
// gives the board.
TEST(WinUsbInf, NamesTheInterfaceGuidTheModelsShow)
{
    std::ifstream inf(TAZLIN_WINUSB_INF);
    ASSERT_TRUE(inf) << TAZLIN_WINUSB_INF;
    std::stringstream text;
    text << inf.rdbuf();
    EXPECT_NE(text.str().find(std::string("HKR,,DeviceInterfaceGUIDs,0x10000,\"") +
                              winusb_interface::blank_board_class_text + "\""),
              std::string::npos);
    EXPECT_NE(text.str().find("USB\\VID_0547&PID_2131"), std::string::npos);
}

}  // namespace
