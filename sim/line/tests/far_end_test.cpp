// The far ends of the board's line, with a fixed-rate UART playing the
// board: the loopback plug, the scripted device, and the pseudo-terminal.
#include "sim/line/line_uart.h"
#include "sim/line/loopback_plug.h"
#include "sim/line/pty_far_end.h"
#include "sim/line/run_events.h"
#include "sim/line/scripted_device.h"
#include "sim/line/wire.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct BoardSide : testing::Test {
    Scheduler scheduler;
    Wire board_txd{scheduler}, board_rxd{scheduler};
    Bytes board_got;
    LineUart board{scheduler, board_txd, board_rxd, 9600,
                   [this](std::uint8_t b, bool stop) { if (stop) board_got.push_back(b); }};
    void run_ms(Ticks ms) { run_events_until(scheduler, scheduler.now() + ms * ticks_per_ms); }
};

TEST_F(BoardSide, LoopbackPlugReturnsEveryByte)
{
    LoopbackPlug plug(board_txd, board_rxd);
    board.send(bytes_of("loop me\r"));
    run_ms(20);
    EXPECT_EQ(board_got, bytes_of("loop me\r"));
}

TEST_F(BoardSide, ScriptedDeviceAnswersItsStepsAndRecordsTimes)
{
    ScriptedDevice device(scheduler, board_txd, board_rxd, 9600);
    device.expect({}, bytes_of("READY\r"));
    device.expect(bytes_of("AT\r"), bytes_of("OK\r"));
    run_ms(20);
    EXPECT_EQ(board_got, bytes_of("READY\r"));
    board.send(bytes_of("AT\r"));
    run_ms(20);
    EXPECT_TRUE(device.script_done()) << device.script_error();
    EXPECT_EQ(board_got, bytes_of("READY\rOK\r"));
    ASSERT_EQ(device.received().size(), 3u);
    // Back to back at 9600: one frame every 10 bit times.
    EXPECT_EQ(device.received()[1].at - device.received()[0].at, 25000u);
}

TEST_F(BoardSide, ScriptedDeviceStopsAtTheFirstWrongByte)
{
    ScriptedDevice device(scheduler, board_txd, board_rxd, 9600);
    device.expect(bytes_of("AT\r"), bytes_of("OK\r"));
    board.send(bytes_of("AX\r"));
    run_ms(20);
    EXPECT_FALSE(device.script_done());
    EXPECT_EQ(device.script_error(), "step 0 byte 1: expected 0x54, got 0x58");
    EXPECT_TRUE(board_got.empty());
    EXPECT_EQ(device.received_bytes(), bytes_of("AX\r"));
}

TEST_F(BoardSide, ScriptedDeviceAtAnotherRateReceivesGarbage)
{
    ScriptedDevice device(scheduler, board_txd, board_rxd, 19200);
    board.send(bytes_of("hello"));
    run_ms(20);
    EXPECT_NE(device.received_bytes(), bytes_of("hello"));
}

TEST_F(BoardSide, PseudoTerminalCarriesBytesBothWays)
{
    PtyFarEnd pty(scheduler, board_txd, board_rxd, 9600);
    int fd = open(pty.device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << pty.device_path();
    ASSERT_EQ(write(fd, "typed\r", 6), 6);
    pty.poll_every(ticks_per_ms);
    run_ms(20);
    EXPECT_EQ(board_got, bytes_of("typed\r"));

    board.send(bytes_of("shown\n"));
    run_ms(20);
    // The far end writes each byte as it arrives, and the kernel may hand
    // them over in pieces: gather until all are there (waiting on the
    // kernel's pty, not on the emulation).
    std::string shown;
    for (int tries = 0; tries < 200 && shown.size() < 6; ++tries) {
        char buffer[32];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
        else usleep(1000);
    }
    EXPECT_EQ(shown, "shown\n");   // raw: no CR added
    close(fd);
}

} // namespace
} // namespace sim
