// The COM-port layer against scripted serial ports of a TestWorld.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_texts.h"
#include "test_world.h"
#include "serial/com_port.h"
#include "serial/typed_keys.h"

namespace {

using platform::Call;
using platform::TestWorld;

std::string held_message(int port)
{
    return host_texts::cp932("COM" + std::to_string(port) + "ポートが存在しないか、既に使用中です\n");
}

struct Refused {
    unsigned int port;
    unsigned int speed;
};
void PrintTo(const Refused& r, std::ostream* out) { *out << "port " << r.port << " at " << r.speed; }

class ComOpenRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(ComOpenRefused, OpensAndPrintsNothing)
{
    TestWorld world;
    world.add_serial_port(3);
    world.add_serial_port(256);
    EXPECT_EQ(com_open(GetParam().port, GetParam().speed), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(world.calls_of("CreateFileA").empty());
    EXPECT_EQ(world.console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(PortsAndSpeeds, ComOpenRefused,
                         ::testing::Values(Refused{256, 9600}, Refused{0xFFFFFFFFu, 9600}, Refused{3, 2400},
                                           Refused{3, 0}, Refused{3, 9601}, Refused{3, 230400}));

class ComOpenSpeed : public ::testing::TestWithParam<unsigned int> {};

TEST_P(ComOpenSpeed, BecomesTheBaudRate)
{
    TestWorld world;
    auto port = world.add_serial_port(3);
    EXPECT_NE(com_open(3, GetParam()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(port->dcb.BaudRate, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Accepted, ComOpenSpeed, ::testing::Values(4800u, 9600u, 19200u, 38400u, 57600u, 115200u));

TEST(ComOpen, Port255IsTried)
{
    TestWorld world;
    world.add_serial_port(255);
    HANDLE handle = com_open(255, 9600);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_EQ(world.calls_of("CreateFileA").size(), 1u);
    EXPECT_EQ(world.calls_of("CreateFileA")[0].name, "\\\\.\\COM255");
}

// 8N1, DTR on, RTS off, no flow control; what was read stays as it was; the
// queues and the event mask are set after opening exclusively.
TEST(ComOpen, ConfiguresThePort)
{
    TestWorld world;
    auto port = world.add_serial_port(3);
    DCB before = port->dcb;
    before.fOutX = 1;
    before.fInX = 1;
    before.fOutxCtsFlow = 1;
    before.fParity = 1;
    before.Parity = EVENPARITY;
    before.StopBits = TWOSTOPBITS;
    before.ByteSize = 7;
    before.fRtsControl = RTS_CONTROL_HANDSHAKE;
    before.fDtrControl = DTR_CONTROL_DISABLE;
    before.fAbortOnError = 1;
    before.fNull = 1;
    before.EofChar = 0x1A;
    port->dcb = before;

    HANDLE handle = com_open(3, 9600);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    std::vector<std::string> order;
    for (const Call& call : world.calls())
        order.push_back(call.function);
    EXPECT_EQ(order, (std::vector<std::string>{"CreateFileA", "SetupComm", "GetCommState", "SetCommState",
                                               "SetCommMask"}));
    const Call open = world.calls_of("CreateFileA")[0];
    EXPECT_EQ(open.name, "\\\\.\\COM3");
    EXPECT_EQ(open.args, (std::vector<uint64_t>{GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0}));
    EXPECT_EQ(world.calls_of("SetupComm")[0].args, (std::vector<uint64_t>{1024, 1024}));
    EXPECT_EQ(world.calls_of("SetCommMask")[0].args, (std::vector<uint64_t>{EV_TXEMPTY}));

    const DCB& dcb = port->dcb;
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(dcb.fDsrSensitivity, 0u);
    EXPECT_EQ(dcb.fTXContinueOnXoff, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.fErrorChar, 0u);
    EXPECT_EQ(dcb.fNull, 0u);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);
    EXPECT_EQ(dcb.fAbortOnError, 0u);
    EXPECT_EQ(dcb.DCBlength, before.DCBlength);
    EXPECT_EQ(dcb.fBinary, before.fBinary);
    EXPECT_EQ(dcb.XonLim, before.XonLim);
    EXPECT_EQ(dcb.XoffLim, before.XoffLim);
    EXPECT_EQ(dcb.XonChar, before.XonChar);
    EXPECT_EQ(dcb.XoffChar, before.XoffChar);
    EXPECT_EQ(dcb.EofChar, before.EofChar);
}

TEST(ComOpen, PortHeldOrMissingEndsTheProcess)
{
    for (bool exists : {true, false}) {
        TestWorld world;
        if (exists) {
            world.add_serial_port(3);
            ASSERT_NE(CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL),
                      INVALID_HANDLE_VALUE);
        }
        EXPECT_EQ(platform::run_to_exit([] { com_open(3, 9600); }), 1);
        EXPECT_EQ(world.console_text(), held_message(3));
    }
}

// com_open_or_exit on port at speed ends the process with the failure's message.
void expect_open_or_exit_fails(TestWorld& world, int port, int speed)
{
    com_port = port;
    com_speed = speed;
    EXPECT_EQ(platform::run_to_exit(com_open_or_exit), 1);
    EXPECT_EQ(world.console_text(), "Comport Open FAIL!\n");
}

// COM3 at 9600, which the driver fails: closed again before not_made is
// called, the open fails, and com_open_or_exit ends the process.
void expect_open_refused_and_closed(TestWorld& world, const char* not_made)
{
    EXPECT_EQ(com_open(3, 9600), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(world.calls_of(not_made).empty());
    EXPECT_EQ(world.calls_of("CloseHandle").size(), 1u);
    expect_open_or_exit_fails(world, 3, 9600);
}

// A port whose state cannot be read is not configured from a DCB that holds
// nothing read from it: it is closed again and the open fails.
TEST(ComOpen, UnreadableStateIsRefusedAndClosed)
{
    TestWorld world;
    auto port = world.add_serial_port(3);
    port->comm_calls_fail = true;
    expect_open_refused_and_closed(world, "SetCommState");
}

// Settings the driver refuses would leave the port at a speed nobody
// announced: the port is closed again and the open fails.
TEST(ComOpen, RefusedSettingsAreNotTaken)
{
    TestWorld world;
    auto port = world.add_serial_port(3);
    port->settings_refused = true;
    expect_open_refused_and_closed(world, "SetCommMask");
}

TEST(ComOpenOrExit, RefusedSettingsEndTheProcess)
{
    TestWorld world;
    world.add_serial_port(3);
    expect_open_or_exit_fails(world, 3, 2400);
    EXPECT_TRUE(world.calls_of("CreateFileA").empty());
}

TEST(ComOpenOrExit, StoresTheHandleThatCloseCloses)
{
    TestWorld world;
    world.add_serial_port(7);
    com_port = 7;
    com_speed = 19200;
    com_open_or_exit();
    EXPECT_EQ((int64_t)(intptr_t)com_handle, world.calls_of("CreateFileA")[0].result);
    EXPECT_NE(com_close(), 0);
    EXPECT_EQ(world.calls_of("CloseHandle")[0].args[0], (uint64_t)(uintptr_t)com_handle);
}

// An open port of a TestWorld in com_handle.
class ComPort : public ::testing::Test {
protected:
    ComPort() : port(world.add_serial_port(4))
    {
        com_port = 4;
        com_speed = 9600;
        com_open_or_exit();
        world.clear_calls();
    }
    // The port calls made, as "function arg" / "WriteFile byte" strings.
    std::vector<std::string> port_calls() const
    {
        std::vector<std::string> seen;
        for (const Call& call : world.calls()) {
            if (call.function == "EscapeCommFunction")
                seen.push_back(call.args[0] == SETRTS ? "SETRTS" : call.args[0] == CLRRTS ? "CLRRTS" : "?");
            else if (call.function == "WriteFile")
                seen.push_back("write " + std::string(call.data.begin(), call.data.end()));
        }
        return seen;
    }
    TestWorld world;
    std::shared_ptr<platform::ScriptedSerialDevice> port;
};

TEST_F(ComPort, PutByteSendsTheLowByteWithRtsRaised)
{
    std::vector<bool> rts_during_write;
    port->on_write = [&](uint8_t) { rts_during_write.push_back(port->rts); };
    com_put_byte(0x141);
    EXPECT_EQ(port->written, "A");
    EXPECT_EQ(rts_during_write, std::vector<bool>{true});
    EXPECT_FALSE(port->rts);
    EXPECT_EQ(port_calls(), (std::vector<std::string>{"SETRTS", "write A", "CLRRTS"}));
}

TEST_F(ComPort, GetByteGivesFFForNothingAsForFF)
{
    EXPECT_EQ(com_get_byte(), 0xFF);
    port->receive("\xFF" "A");
    EXPECT_EQ(com_get_byte(), 0xFF);
    EXPECT_EQ(com_get_byte(), 'A');
    EXPECT_EQ(com_get_byte(), 0xFF);
    for (const Call& call : world.calls_of("ReadFile"))
        EXPECT_EQ(call.args[0], 1u);
}

TEST_F(ComPort, RxCountIsTheQueueAndZeroWhenTheDriverFails)
{
    EXPECT_EQ(com_rx_count(), 0u);
    port->receive("abc");
    port->receive("d", std::chrono::seconds(5));
    EXPECT_EQ(com_rx_count(), 3u);
    port->comm_calls_fail = true;
    EXPECT_EQ(com_rx_count(), 0u);
}

TEST_F(ComPort, PutStringSendsEveryByteWithRtsAroundEach)
{
    com_put_string("");
    EXPECT_TRUE(port_calls().empty());
    com_put_string("ab");
    EXPECT_EQ(port_calls(), (std::vector<std::string>{"SETRTS", "write a", "CLRRTS", "SETRTS", "write b", "CLRRTS"}));
}

// The ESC that cuts the string is used up by the cut; the keys before it
// are kept whole.
TEST_F(ComPort, PutStringStopsAtEscAndKeepsTheKeysBeforeIt)
{
    typed_keys_clear();
    world.keys().push('x');
    world.keys().push(0xE0);
    world.keys().push(27);  // the second byte of a two-byte key: no ESC
    com_put_string("abcde");
    EXPECT_EQ(port->written, "abcde");
    EXPECT_FALSE(world.keyboard().key_waiting());

    port->written.clear();
    world.keys().push(27);
    com_put_string("abcde");
    EXPECT_EQ(port->written, "a");
    std::vector<std::vector<int>> kept;
    while (typed_key_waiting()) {
        TypedKey key = typed_key_next();
        kept.push_back(key.has_second() ? std::vector<int>{key.first, key.second} : std::vector<int>{key.first});
    }
    EXPECT_EQ(kept, (std::vector<std::vector<int>>{{'x'}, {0xE0, 27}}));
}

TEST_F(ComPort, GetLineEndsAtCrAndLf)
{
    port->receive("AB\r\n");
    char line[16];
    memset(line, 'z', sizeof line);
    EXPECT_EQ(com_get_line(line, sizeof line), 2);
    EXPECT_EQ(std::string(line, 4), std::string("AB\0z", 4));
    EXPECT_EQ(com_get_line(line, sizeof line), 0);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(com_rx_count(), 0u);
}

TEST_F(ComPort, GetLineAbandonedByEscKeepsWhatCame)
{
    port->receive("AB");
    port->receive("C\r", std::chrono::seconds(1));
    world.keys().push('x');
    world.keys().push(27, std::chrono::milliseconds(1));
    char line[16];
    EXPECT_EQ(com_get_line(line, sizeof line), -1);
    EXPECT_STREQ(line, "AB");
}

// The line is cut at the capacity given; the rest stays queued.
TEST_F(ComPort, GetLineKeepsWithinItsCapacity)
{
    port->receive("ABCDEFG\r");
    char line[8];
    memset(line, 'z', sizeof line);
    EXPECT_EQ(com_get_line(line, 4), 3);
    EXPECT_EQ(std::string(line, 5), std::string("ABC\0z", 5));
    EXPECT_EQ(com_get_line(line, 1), 0);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[1], 'B');
    EXPECT_EQ(com_get_line(line, sizeof line), 4);
    EXPECT_STREQ(line, "DEFG");
    EXPECT_EQ(com_get_line(line, 0), -1);
}

}  // namespace
