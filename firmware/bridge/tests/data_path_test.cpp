// The bridge's data path on the real image: ring indices wrapping at 1023,
// a full transmit ring holding back an OUT report, and a full receive ring
// holding the byte in SBUF0.
#include "bridge_fixture.h"

namespace bridge_test {
namespace {

class DataPath : public BridgeTest {
protected:
    std::uint8_t xdata(std::uint16_t addr) { return world.board.memory()[addr]; }
};

TEST_F(DataPath, IndicesWrapFrom1023ToTheRingsFirstByte)
{
    set_speed(57600);
    auto& far = attach_device(57600);
    world.client.start_receiving();
    world.at_next_poll([this] {
        for (const char* index : {"tx_head", "tx_tail", "rx_head", "rx_tail"}) world.set_iram_word(index, 1020);
    });
    world.run_ms(1);
    Bytes to_board = random_bytes(10, 1), to_far = random_bytes(10, 2);
    far.send(to_board);
    world.client.write(to_far);
    world.run_ms(20);
    EXPECT_EQ(world.client.read(), to_board);
    EXPECT_EQ(far.received_bytes(), to_far);
    for (const char* index : {"tx_head", "tx_tail", "rx_head", "rx_tail"}) EXPECT_EQ(world.iram_word(index), 6) << index;
    // Bytes 4 to 9 went to the start of each ring.
    for (int i = 0; i < 10; ++i) {
        std::uint16_t offset = (1020 + i) & 0x3FF;
        EXPECT_EQ(xdata(0x2000 + offset), to_far[i]) << i;
        EXPECT_EQ(xdata(0x2400 + offset), to_board[i]) << i;
    }
}

TEST_F(DataPath, FullTransmitRingHoldsTheOutReportUntilItsLastByteHasMoved)
{
    // At 300 bps a byte takes 33 ms on the line: time enough to look at
    // every step.
    set_speed(300);
    attach_device(300);
    world.client.write({0x00});
    // While that byte is on the line (TI clear), make the ring hold 1023 bytes.
    bool full = false;
    std::uint64_t sent_before = 0;
    world.on_poll([&] {
        if (full || (serial().scon0() & sim::SerialPort0::TI)) return;
        world.set_iram_word("tx_tail", 0);
        world.set_iram_word("tx_head", 1023);
        sent_before = serial().bytes_written();
        full = true;
    });
    ASSERT_TRUE(world.run_until([&] { return full; }, ms(10)));
    sim::hid::BridgeHidClient::Report report{};
    Bytes data = random_bytes(10, 3);
    report[1] = 10;
    std::copy(data.begin(), data.end(), report.begin() + 2);
    bool accepted = false;
    world.client.send_raw_report(report, [&](sim::usb::Result r) { accepted = r == sim::usb::Result::ok; });
    ASSERT_TRUE(world.run_until([&] { return accepted; }, ms(20)));

    // At every pass: one byte moved in for each byte the UART took, and the
    // endpoint unarmed until the tenth has moved.
    bool out_of_step = false;
    std::uint64_t uart_bytes_when_armed = 0;
    world.on_poll([&] {
        unsigned moved = world.iram("out_report_pos") - 2;
        std::uint64_t taken = serial().bytes_written() - sent_before;
        bool armed = world.out2_armed();
        if (armed && !uart_bytes_when_armed) uart_bytes_when_armed = taken;
        if (!armed && (moved > taken || moved + 1 < taken)) out_of_step = true;
    });
    world.run_ms(2);
    EXPECT_EQ(world.iram("out_report_pos"), 2);   // nothing moves into a full ring
    EXPECT_FALSE(world.out2_armed());
    ASSERT_TRUE(world.run_until([&] { return serial().bytes_written() - sent_before == 3; }, ms(200)));
    world.run_ms(1);
    EXPECT_EQ(world.iram("out_report_pos"), 2 + 3);
    EXPECT_FALSE(world.out2_armed());
    ASSERT_TRUE(world.run_until([&] { return world.out2_armed(); }, ms(400)));
    world.run_ms(1);
    EXPECT_FALSE(out_of_step);
    EXPECT_EQ(uart_bytes_when_armed, 10u);
    EXPECT_EQ(world.iram("out_report_pos"), 2);
    EXPECT_EQ(world.ring_count("tx"), 1023u);
    // The ten bytes follow the 1023 in the ring: at 1023, then 0 to 8.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(xdata(0x2000 + ((1023 + i) & 0x3FF)), data[i]) << i;
}

TEST_F(DataPath, FullReceiveRingHoldsTheNextByteInSbuf0)
{
    set_speed(57600);
    auto& far = attach_device(57600);
    // The first byte waits in an IN report nobody collects, the next 1023
    // fill the ring, one more waits in SBUF0 and the last two are lost.
    Bytes sent = random_bytes(1 + 1023 + 1 + 2, 4);
    far.send(sent);
    run_until_device_sent();
    EXPECT_EQ(world.ring_count("rx"), 1023u);
    EXPECT_TRUE(serial().scon0() & sim::SerialPort0::RI);
    EXPECT_EQ(serial().sfr_read(sim::SerialPort0::SBUF0), sent[1024]);
    EXPECT_EQ(serial().overruns(), 2u);
    world.client.start_receiving();
    world.run_ms(40);
    Bytes expected(sent.begin(), sent.begin() + 1025);
    EXPECT_EQ(world.client.read(), expected);
    // And on as before.
    Bytes more = random_bytes(5, 5);
    far.send(more);
    world.run_ms(5);
    EXPECT_EQ(world.client.read(), more);
}

} // namespace
} // namespace bridge_test
