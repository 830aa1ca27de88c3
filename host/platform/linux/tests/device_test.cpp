// Devices behind \\.\ names: Windows' sharing rules, and a scripted serial
// port's queue, time and record.
#include <gtest/gtest.h>

#include "test_world.h"

namespace {

using namespace std::chrono_literals;

TEST(DeviceTest, SharingFollowsWindowsRules)
{
    platform::TestWorld world;
    world.add_serial_port(3);
    struct Case {
        DWORD first_access, first_share, second_access, second_share;
        bool second_opens;
    } cases[] = {
        {GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ | GENERIC_WRITE, 0, false},  // a held COM port
        {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},   // the EZ-USB driver's way
        {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_WRITE, false},   // read not shared
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, 0, false}, // the first would lose its share
    };
    for (const Case& c : cases) {
        HANDLE first = CreateFileA("\\\\.\\COM3", c.first_access, c.first_share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = CreateFileA("\\\\.\\com3", c.second_access, c.second_share, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens);
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        else
            CloseHandle(second);
        EXPECT_TRUE(CloseHandle(first));
    }
    // Closed, the port opens again; a name with no device does not.
    HANDLE again = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA("\\\\.\\COM4", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST(DeviceTest, ScriptedPortReceivesOnTimeAndRecordsWhatIsWritten)
{
    platform::TestWorld world;
    world.call_cost = 0ns;
    auto port = world.add_serial_port(5);
    port->receive("AB");
    port->receive("C", 50ms);
    HANDLE handle = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD errors = 0;
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(handle, &errors, &status));
    EXPECT_EQ(status.cbInQue, 2u);
    unsigned char byte = 0;
    DWORD count = 0;
    ASSERT_TRUE(ReadFile(handle, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(byte, 'A');
    Sleep(50);
    ClearCommError(handle, &errors, &status);
    EXPECT_EQ(status.cbInQue, 2u);

    EscapeCommFunction(handle, SETRTS);
    EXPECT_TRUE(port->rts);
    WriteFile(handle, "x", 1, &count, nullptr);
    EscapeCommFunction(handle, CLRRTS);
    EXPECT_FALSE(port->rts);
    EXPECT_EQ(port->written, "x");

    DCB dcb{};
    ASSERT_TRUE(GetCommState(handle, &dcb));
    dcb.BaudRate = 57600;
    SetCommState(handle, &dcb);
    EXPECT_EQ(port->dcb.BaudRate, 57600u);

    std::vector<std::string> sequence;
    for (const platform::Call& call : world.calls())
        if (call.function == "EscapeCommFunction" || call.function == "WriteFile")
            sequence.push_back(call.function + (call.function == "WriteFile"
                                                    ? " " + std::string(call.data.begin(), call.data.end())
                                                    : " " + std::to_string(call.args[0])));
    EXPECT_EQ(sequence, (std::vector<std::string>{"EscapeCommFunction 3", "WriteFile x", "EscapeCommFunction 4"}));
    auto sets = world.calls_of("SetCommState");
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].data.size(), sizeof(DCB));
    EXPECT_EQ(reinterpret_cast<const DCB*>(sets[0].data.data())->BaudRate, 57600u);
}

TEST(DeviceTest, LayoutOfTheSerialStructuresIsWindows)
{
    EXPECT_EQ(sizeof(DCB), 28u);
    EXPECT_EQ(offsetof(DCB, BaudRate), 4u);
    EXPECT_EQ(offsetof(DCB, ByteSize), 18u);
    EXPECT_EQ(sizeof(COMSTAT), 12u);
    EXPECT_EQ(KEY_ALL_ACCESS, 0xF003Fu);
    EXPECT_EQ(KEY_READ, 0x20019u);
    EXPECT_EQ(CTL_CODE(FILE_DEVICE_UNKNOWN, 0x811, METHOD_BUFFERED, FILE_ANY_ACCESS), 0x00222044u);
}

}  // namespace
