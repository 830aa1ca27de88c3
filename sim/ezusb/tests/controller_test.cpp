// The controller against the description of each register: the tests poke
// registers as the 8051's MOVX would, run tiny 8051 programs where the core
// takes part, and play the host's side of the bus transaction by transaction.
#include "sim/ezusb/controller.h"
#include "sim/usb/usb_ids.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sim::ezusb {
namespace {

using usb::Handshake;

constexpr std::uint8_t EXIF = 0x91, EICON = 0xD8;

struct Chip : ::testing::Test, Cpu8051::Hooks, usb::DevicePort::Listener {
    Chip() { chip.set_listener(this); }

    // Cpu8051::Hooks
    std::uint8_t sfr_read(std::uint8_t) override { return 0xFF; }
    void sfr_write(std::uint8_t, std::uint8_t) override {}
    std::uint8_t xdata_read(std::uint16_t a) override { return chip.xdata_read(a); }
    void xdata_write(std::uint16_t a, std::uint8_t v) override { chip.xdata_write(a, v); }
    void on_interrupt_vector(std::uint16_t v) override { chip.on_interrupt_vector(v); }
    void on_breakpoint(std::uint16_t pc) override { chip.on_breakpoint(pc); }
    // usb::DevicePort::Listener
    void on_connection_change(bool c) override { connection_changes.push_back(c); }
    void on_endpoint_ready() override { ++ready_notes; }
    void on_resume_signal(Ticks, Ticks length) override { resume_lengths.push_back(length); }

    std::uint8_t rd(std::uint16_t a) { return chip.xdata_read(a); }
    void wr(std::uint16_t a, std::uint8_t v) { chip.xdata_write(a, v); }
    bool usb_irq() { return cpu.sfr(EXIF) & 0x10; }
    void clear_usb_irq() { cpu.set_sfr(EXIF, cpu.sfr(EXIF) & ~0x10); }
    bool resume_irq() { return cpu.sfr(EICON) & 0x10; }
    void run(Ticks t)
    {
        Ticks end = scheduler.now() + t;
        while (scheduler.now() < end) {
            Ticks next = std::min(scheduler.next_event_time(), end);
            if (chip.cpu_held()) scheduler.advance_to(next);
            else cpu.run_until(next);
            scheduler.run_due();
        }
    }
    void load(std::vector<std::uint8_t> code) { std::copy(code.begin(), code.end(), memory.get()); }
    void take_over() { wr(USBCS, USBCS_DISCOE | USBCS_RENUM); }
    Handshake setup(usb::SetupPacket p) { return chip.setup(chip.address(), p); }
    Handshake in(std::uint8_t ep, std::vector<std::uint8_t>* data = nullptr, bool* toggle = nullptr)
    {
        std::uint8_t buf[64];
        std::size_t n = 0;
        bool t = false;
        Handshake h = chip.in(chip.address(), ep, buf, n, t);
        if (data) data->assign(buf, buf + n);
        if (toggle) *toggle = t;
        return h;
    }
    Handshake out(std::uint8_t ep, std::vector<std::uint8_t> data, bool toggle)
    {
        return chip.out(chip.address(), ep, data.data(), data.size(), toggle);
    }

    Scheduler scheduler;
    std::unique_ptr<std::uint8_t[]> memory{new std::uint8_t[0x10000]()};
    Cpu8051 cpu{scheduler, memory.get(), *this};
    Controller chip{scheduler, cpu, memory.get()};
    std::vector<bool> connection_changes;
    int ready_notes = 0;
    std::vector<Ticks> resume_lengths;
};

// ---- memory map and CPUCS ------------------------------------------------------

TEST_F(Chip, MemoryMap)
{
    struct Case { std::uint16_t addr; bool iso_off; bool ram; };
    for (Case c : {Case{0x0000, false, true}, Case{0x1FFF, false, true}, Case{0x2000, false, false},
                   Case{0x27FF, false, false}, Case{0x2000, true, true}, Case{0x27FF, true, true},
                   Case{0x2800, true, false}, Case{0x7B3F, true, false}, Case{0x7B40, true, true},
                   Case{IN0BUF + 63, true, true}, Case{0x8000, true, false}}) {
        wr(ISOCTL, c.iso_off ? ISOCTL_ISODISAB : 0);
        // Through the core, so that the page mapping is what is tested.
        load({0x90, std::uint8_t(c.addr >> 8), std::uint8_t(c.addr), 0x74, 0x5A, 0xF0, 0xE0, 0xF5, 0x30, 0x80, 0xFE});
        cpu.reset();
        cpu.run_until(scheduler.now() + 100);
        EXPECT_EQ(cpu.iram(0x30), c.ram ? 0x5A : 0xFF) << std::hex << c.addr << " iso off " << c.iso_off;
    }
}

TEST_F(Chip, CpucsHoldsAndReleasesThe8051)
{
    EXPECT_TRUE(chip.cpu_held());
    load({0x00, 0x80, 0xFE}); // nop; sjmp $
    run(ticks_per_ms);
    EXPECT_EQ(cpu.instructions(), 0u);
    chip.load_write(CPUCS, 0x00);
    run(ticks_per_ms);
    EXPECT_EQ(cpu.pc(), 0x0001);
    // The 8051 cannot put itself into reset; it can double its clock.
    wr(CPUCS, CPUCS_RESET);
    EXPECT_FALSE(chip.cpu_held());
    std::uint64_t before = cpu.machine_cycles();
    run(ticks_per_ms);
    std::uint64_t normal = cpu.machine_cycles() - before;
    wr(CPUCS, CPUCS_CLOCK_DOUBLED);
    before = cpu.machine_cycles();
    run(ticks_per_ms);
    EXPECT_EQ(cpu.machine_cycles() - before, 2 * normal);
    EXPECT_EQ(rd(CPUCS), CPUCS_CLOCK_DOUBLED);
    // Hold and release again: the core starts over at 0x0000.
    chip.load_write(CPUCS, 0x01);
    cpu.set_pc(0x0001);
    chip.load_write(CPUCS, 0x00);
    EXPECT_EQ(cpu.pc(), 0x0000);
}

// ---- interrupts ------------------------------------------------------------------

TEST_F(Chip, UsbInterruptFollowsEnabledRequests)
{
    take_over();
    setup({0x80, 0x06, 0x0100, 0, 18}); // setup token and setup data, both disabled
    EXPECT_EQ(rd(USBIRQ), USBIRQ_SUDAV | USBIRQ_SUTOK);
    EXPECT_FALSE(usb_irq());
    wr(USBIEN, USBIRQ_SUDAV | USBIRQ_SUTOK); // enabling a pending request raises it
    EXPECT_TRUE(usb_irq());
    clear_usb_irq();
    wr(USBIRQ, USBIRQ_SUDAV); // one cleared, one still pending: raised again
    EXPECT_EQ(rd(USBIRQ), USBIRQ_SUTOK);
    EXPECT_TRUE(usb_irq());
    clear_usb_irq();
    wr(USBIRQ, 0xFF);
    EXPECT_EQ(rd(USBIRQ), 0);
    EXPECT_FALSE(usb_irq());
    wr(OUT07IEN, 0x04);
    wr(OUT07VAL, 0x05);
    out(2, {1}, false);
    EXPECT_EQ(rd(OUT07IRQ), 0x04);
    EXPECT_TRUE(usb_irq());
}

TEST_F(Chip, AutovectorPutsTheSourceOffsetAt0x0045)
{
    struct Case { std::uint16_t reg; std::uint8_t bits; std::uint8_t offset; };
    const Case cases[] = {{USBIRQ, 0x01, 0x00}, {USBIRQ, 0x02, 0x04}, {USBIRQ, 0x04, 0x08}, {USBIRQ, 0x08, 0x0C},
                          {USBIRQ, 0x10, 0x10}, {USBIRQ, 0x05, 0x00}, {USBIRQ, 0x0C, 0x08},
                          {IN07IRQ, 0x01, 0x18}, {IN07IRQ, 0x02, 0x20}, {OUT07IRQ, 0x04, 0x2C},
                          {OUT07IRQ, 0x80, 0x54}, {IN07IRQ, 0x80, 0x50}};
    wr(USBBAV, USBBAV_AVEN);
    wr(USBIEN, 0xFF);
    wr(IN07IEN, 0xFF);
    wr(OUT07IEN, 0xFF);
    for (const Case& c : cases) {
        // Each request is made by the event that sets it on the chip.
        wr(USBIRQ, 0xFF);
        wr(IN07IRQ, 0xFF);
        wr(OUT07IRQ, 0xFF);
        memory[autovector_byte] = 0xEE;
        if (c.reg == USBIRQ) {
            if (c.bits & 0x01 || c.bits & 0x04) { take_over(); setup({0x80, 0x06, 0x0100, 0, 18}); }
            if (c.bits & 0x02) chip.start_of_frame(1);
            if (c.bits & 0x08) { run(4 * ticks_per_ms); }
            if (c.bits & 0x10) { chip.bus_reset(true); chip.bus_reset(false); }
            wr(USBIRQ, std::uint8_t(~c.bits & 0x1F));
        } else {
            int ep = 0;
            while (!(c.bits >> ep & 1)) ++ep;
            wr(IN07VAL, 0xFF);
            wr(OUT07VAL, 0xFF);
            take_over();
            if (c.reg == IN07IRQ) {
                if (ep == 0) { setup({0x80, 0x06, 0x0100, 0, 18}); wr(IN0BC, 1); in(0); }
                else if (ep == 1) { wr(IN1BC, 1); in(1); }
                else continue; // endpoints the firmware never uses are not modelled
            } else if (ep == 2) {
                out(2, {1}, false);
            } else {
                continue;
            }
            wr(USBIRQ, 0xFF);
        }
        chip.on_interrupt_vector(usb_vector);
        EXPECT_EQ(memory[autovector_byte], c.offset) << std::hex << c.reg << " " << int(c.bits);
    }
    // Autovectoring off: the byte stays.
    wr(USBBAV, 0);
    memory[autovector_byte] = 0xEE;
    chip.on_interrupt_vector(usb_vector);
    EXPECT_EQ(memory[autovector_byte], 0xEE);
}

TEST_F(Chip, Breakpoint)
{
    load({0x00, 0x00, 0x80, 0xFC}); // nop; nop; sjmp 0
    wr(BPADDRH, 0x00);
    wr(BPADDRL, 0x01);
    chip.load_write(CPUCS, 0);
    run(100);
    EXPECT_EQ(rd(USBBAV) & USBBAV_BREAK, 0) << "not armed yet";
    wr(USBBAV, USBBAV_BPEN);
    run(100);
    EXPECT_EQ(rd(USBBAV), USBBAV_BPEN | USBBAV_BREAK);
    EXPECT_TRUE(chip.breakpoint_pin());
    EXPECT_EQ(chip.breakpoint_hits(), 1u) << "later passes find the bit already set";
    wr(USBBAV, USBBAV_BPEN | USBBAV_BREAK); // write 1 clears
    EXPECT_EQ(rd(USBBAV), USBBAV_BPEN);
    run(100);
    EXPECT_EQ(rd(USBBAV), USBBAV_BPEN | USBBAV_BREAK) << "cleared, the next pass sets it again";
    EXPECT_EQ(chip.breakpoint_hits(), 2u);
    wr(USBBAV, USBBAV_BPEN | USBBAV_BREAK);
    // Pulse mode: the hit shows for 8 ticks only.
    wr(USBBAV, USBBAV_BPEN | USBBAV_BPPULSE);
    std::uint64_t hits = chip.breakpoint_hits();
    cpu.run_until(scheduler.now() + 40);
    ASSERT_GT(chip.breakpoint_hits(), hits);
    run(20);
    EXPECT_EQ(rd(USBBAV) & USBBAV_BREAK, 0);
}

// ---- endpoint 0 -------------------------------------------------------------------

TEST_F(Chip, SetupIsHeldForTheFirmwareUntilTheStatusStageIsReleased)
{
    take_over();
    usb::SetupPacket s{0x00, 0x09, 0x0001, 0x0000, 0};
    ASSERT_EQ(setup(s), Handshake::ack);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rd(SETUPDAT + i), s.bytes()[i]);
    EXPECT_EQ(rd(EP0CS), EP0CS_HSNAK);
    EXPECT_EQ(in(0), Handshake::nak);
    int notes = ready_notes;
    wr(EP0CS, EP0CS_HSNAK);
    EXPECT_GT(ready_notes, notes);
    EXPECT_EQ(in(0), Handshake::ack);
}

TEST_F(Chip, StallLastsUntilTheNextSetup)
{
    take_over();
    setup({0x80, 0x00, 0, 0, 2});
    wr(EP0CS, rd(EP0CS) | EP0CS_STALL);
    EXPECT_EQ(in(0), Handshake::stall);
    EXPECT_EQ(out(0, {}, true), Handshake::stall);
    setup({0x80, 0x00, 0, 0, 2});
    EXPECT_EQ(rd(EP0CS) & EP0CS_STALL, 0);
    EXPECT_EQ(in(0), Handshake::nak);
}

TEST_F(Chip, Ep0InAndOutDataStages)
{
    take_over();
    setup({0x80, 0x00, 0, 0, 2});
    wr(IN0BUF, 0x02);
    wr(IN0BUF + 1, 0x00);
    wr(IN0BC, 2);
    EXPECT_EQ(rd(EP0CS) & EP0CS_IN_BUSY, EP0CS_IN_BUSY);
    std::vector<std::uint8_t> data;
    bool toggle = false;
    EXPECT_EQ(in(0, &data, &toggle), Handshake::ack);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x02, 0x00}));
    EXPECT_TRUE(toggle) << "the data stage starts with DATA1";
    EXPECT_EQ(rd(EP0CS) & EP0CS_IN_BUSY, 0);
    EXPECT_EQ(rd(IN07IRQ), 0x01);
    EXPECT_EQ(out(0, {}, true), Handshake::nak) << "status held";
    wr(EP0CS, EP0CS_HSNAK);
    EXPECT_EQ(out(0, {}, true), Handshake::ack);

    setup({0x21, 0x09, 0x0300, 0, 5});
    EXPECT_EQ(out(0, {1, 2, 3, 4, 5}, true), Handshake::nak) << "not armed";
    wr(OUT0BC, 0);
    EXPECT_EQ(rd(EP0CS) & EP0CS_OUT_BUSY, EP0CS_OUT_BUSY);
    EXPECT_EQ(out(0, {1, 2, 3, 4, 5}, true), Handshake::ack);
    EXPECT_EQ(rd(EP0CS) & EP0CS_OUT_BUSY, 0);
    EXPECT_EQ(rd(OUT0BC), 5);
    EXPECT_EQ(rd(OUT0BUF + 4), 5);
    EXPECT_EQ(in(0), Handshake::nak);
    wr(EP0CS, EP0CS_HSNAK);
    EXPECT_EQ(in(0), Handshake::ack);
}

TEST_F(Chip, SudptrSendsTheDescriptorByItself)
{
    struct Case { std::uint8_t type; std::uint16_t descriptor_length; std::uint16_t wlength; std::vector<std::size_t> packets; };
    const Case cases[] = {
        {0x01, 18, 64, {18}},          // bLength
        {0x01, 18, 2, {2}},            // cut to wLength
        {0x02, 77, 9, {9}},            // wTotalLength, cut
        {0x02, 77, 255, {64, 13}},     // in 64-byte packets
        {0x02, 128, 255, {64, 64, 0}}, // ends on a packet boundary short of wLength
        {0x02, 128, 128, {64, 64}},
    };
    take_over();
    for (const Case& c : cases) {
        std::uint16_t at = 0x0100;
        for (int i = 0; i < 200; ++i) memory[at + i] = std::uint8_t(i);
        memory[at] = std::uint8_t(c.type == 0x02 ? 9 : c.descriptor_length);
        memory[at + 1] = c.type;
        if (c.type == 0x02) { memory[at + 2] = std::uint8_t(c.descriptor_length); memory[at + 3] = 0; }
        setup({0x80, 0x06, std::uint16_t(c.type << 8), 0, c.wlength});
        wr(SUDPTRH, at >> 8);
        wr(SUDPTRL, at & 0xFF);
        std::vector<std::size_t> packets;
        std::vector<std::uint8_t> all, data;
        for (std::size_t n : c.packets) {
            (void)n;
            ASSERT_EQ(in(0, &data), Handshake::ack);
            packets.push_back(data.size());
            all.insert(all.end(), data.begin(), data.end());
        }
        EXPECT_EQ(packets, c.packets) << int(c.type) << " " << c.wlength;
        for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], memory[at + i]);
        // The status stage completes without the firmware's release.
        EXPECT_EQ(out(0, {}, true), Handshake::ack);
    }
}

TEST_F(Chip, ChipServesFirmwareLoadAndSetAddressWhateverRenum)
{
    for (std::uint8_t usbcs : {std::uint8_t(USBCS_DISCOE), std::uint8_t(USBCS_DISCOE | USBCS_RENUM)}) {
        wr(USBCS, usbcs);
        wr(USBIRQ, 0xFF);
        setup({0x40, 0xA0, 0x1000, 0, 3});
        EXPECT_EQ(out(0, {7, 8, 9}, true), Handshake::ack);
        EXPECT_EQ(in(0), Handshake::ack);
        EXPECT_EQ(memory[0x1002], 9);
        setup({0xC0, 0xA0, 0x1001, 0, 2});
        std::vector<std::uint8_t> data;
        EXPECT_EQ(in(0, &data), Handshake::ack);
        EXPECT_EQ(data, (std::vector<std::uint8_t>{8, 9}));
        EXPECT_EQ(out(0, {}, true), Handshake::ack);
        EXPECT_EQ(rd(USBIRQ) & USBIRQ_SUDAV, 0) << "the firmware is not told";
    }
    // Outside RAM: dropped; reads 0xFF.
    setup({0x40, 0xA0, 0x3000, 0, 1});
    out(0, {0x12}, true);
    EXPECT_EQ(chip.load_read(0x3000), 0xFF);
    // SET_ADDRESS takes effect after its status stage.
    setup({0x00, 0x05, 0x0007, 0, 0});
    EXPECT_EQ(chip.address(), 0);
    std::uint8_t buf[64];
    std::size_t n = 0;
    bool t = false;
    EXPECT_EQ(chip.in(0, 0, buf, n, t), Handshake::ack);
    EXPECT_EQ(chip.address(), 7);
    EXPECT_EQ(rd(FNADDR), 7);
    EXPECT_EQ(chip.setup(0, {0x80, 0x06, 0x0100, 0, 18}), Handshake::none) << "old address";
}

TEST_F(Chip, DefaultDeviceAnswersWhileRenumIsClear)
{
    chip.default_device().set_strings(DefaultStrings{"Blank board", "EZ"});
    std::vector<std::uint8_t> data;
    setup({0x80, 0x06, 0x0100, 0, 64});
    ASSERT_EQ(in(0, &data), Handshake::ack);
    EXPECT_EQ(data.size(), 18u);
    EXPECT_EQ(data[8] | data[9] << 8, usb_ids::blank_board.vendor);
    EXPECT_EQ(data[14], 1);
    setup({0x80, 0x06, 0x0302, 0x001B, 130});
    ASSERT_EQ(in(0, &data), Handshake::ack);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{6, 3, 'E', 0, 'Z', 0}));
    setup({0x80, 0x06, 0x0303, 0x0409, 255});
    EXPECT_EQ(in(0), Handshake::stall);
    EXPECT_EQ(rd(USBIRQ) & USBIRQ_SUDAV, 0);
}

// ---- endpoints 1 IN and 2 OUT, toggles ----------------------------------------------

TEST_F(Chip, Ep1In)
{
    take_over();
    EXPECT_EQ(in(1), Handshake::none) << "not valid";
    wr(IN07VAL, 0x02);
    EXPECT_EQ(in(1), Handshake::nak);
    for (int i = 0; i < 3; ++i) {
        wr(IN1BUF, std::uint8_t(0x40 + i));
        wr(IN1BC, 64);
        EXPECT_EQ(rd(IN1CS), EPCS_BUSY);
        std::vector<std::uint8_t> data;
        bool toggle = true;
        ASSERT_EQ(in(1, &data, &toggle), Handshake::ack);
        EXPECT_EQ(data.size(), 64u);
        EXPECT_EQ(data[0], 0x40 + i);
        EXPECT_EQ(toggle, i % 2 == 1);
        EXPECT_EQ(rd(IN1CS), 0);
        EXPECT_EQ(rd(IN07IRQ), 0x02);
        wr(IN07IRQ, 0x02);
        EXPECT_EQ(in(1), Handshake::nak);
    }
    wr(TOGCTL, TOGCTL_IO | 1);
    EXPECT_EQ(rd(TOGCTL), TOGCTL_Q | TOGCTL_IO | 1);
    wr(TOGCTL, TOGCTL_IO | TOGCTL_R | 1);
    EXPECT_EQ(rd(TOGCTL), TOGCTL_IO | 1);
    wr(IN1CS, EPCS_STALL);
    EXPECT_EQ(in(1), Handshake::stall);
}

TEST_F(Chip, Ep2OutSingleAndDoubleBuffered)
{
    take_over();
    wr(OUT07VAL, 0x04);
    EXPECT_EQ(rd(OUT2CS), EPCS_BUSY) << "armed from reset";
    EXPECT_EQ(out(2, {1, 1}, false), Handshake::ack);
    EXPECT_EQ(rd(OUT2CS), 0);
    EXPECT_EQ(rd(OUT2BC), 2);
    EXPECT_EQ(out(2, {2}, true), Handshake::nak) << "one buffer, held by the firmware";
    wr(OUT2BC, 0);
    EXPECT_EQ(rd(OUT2CS), EPCS_BUSY);
    EXPECT_EQ(out(2, {2}, false), Handshake::ack) << "wrong toggle: acknowledged";
    EXPECT_EQ(rd(OUT2CS), EPCS_BUSY) << "... and dropped";

    wr(USBPAIR, USBPAIR_PR2OUT);
    wr(OUT07IRQ, 0xFF);
    EXPECT_EQ(out(2, {3, 3, 3}, true), Handshake::ack);
    EXPECT_EQ(out(2, {4}, false), Handshake::ack) << "the second buffer";
    EXPECT_EQ(out(2, {5}, true), Handshake::nak) << "both full";
    EXPECT_EQ(rd(OUT2BC), 3);
    EXPECT_EQ(rd(OUT2BUF), 3);
    wr(OUT07IRQ, 0xFF);
    wr(OUT2BC, 0);
    EXPECT_EQ(rd(OUT2CS), 0) << "the second packet is the firmware's at once";
    EXPECT_EQ(rd(OUT2BC), 1);
    EXPECT_EQ(rd(OUT2BUF), 4);
    EXPECT_EQ(rd(OUT07IRQ), 0x04);
    EXPECT_EQ(out(2, {5}, true), Handshake::ack);
    wr(OUT2BC, 0);
    EXPECT_EQ(rd(OUT2BUF), 5);
    wr(OUT2BC, 0);
    EXPECT_EQ(rd(OUT2CS), EPCS_BUSY);
    wr(OUT2CS, EPCS_STALL);
    EXPECT_EQ(out(2, {6}, false), Handshake::stall);
}

// ---- bus: connection, reset, suspend, resume ------------------------------------------

TEST_F(Chip, OnTheBusWhileTheDisconnectPinIsDrivenAndDisconIsClear)
{
    struct Case { std::uint8_t usbcs; bool on; };
    EXPECT_TRUE(chip.connected());
    for (Case c : {Case{0x00, false}, Case{USBCS_DISCOE, true}, Case{USBCS_DISCOE | USBCS_DISCON, false},
                   Case{USBCS_DISCON, false}, Case{USBCS_DISCOE | USBCS_RENUM, true}}) {
        wr(USBCS, c.usbcs);
        EXPECT_EQ(chip.connected(), c.on) << int(c.usbcs);
    }
    EXPECT_EQ(connection_changes, (std::vector<bool>{false, true, false, true}));
}

TEST_F(Chip, BusResetClearsAddressToggleAndEp0)
{
    take_over();
    setup({0x00, 0x05, 3, 0, 0});
    in(0);
    ASSERT_EQ(chip.address(), 3);
    wr(IN07VAL, 0x02);
    wr(IN1BC, 1);
    in(1);
    chip.setup(3, {0x80, 0x00, 0, 0, 2});
    chip.bus_reset(true);
    EXPECT_EQ(rd(USBIRQ) & USBIRQ_URES, USBIRQ_URES);
    chip.bus_reset(false);
    EXPECT_EQ(chip.address(), 0);
    EXPECT_EQ(rd(EP0CS), 0);
    wr(TOGCTL, TOGCTL_IO | 1);
    EXPECT_EQ(rd(TOGCTL) & TOGCTL_Q, 0);
    EXPECT_EQ(rd(USBCS) & USBCS_RENUM, USBCS_RENUM) << "the firmware's choice stays";
}

TEST_F(Chip, SuspendAfterThreeIdleMillisecondsAndResumeOnActivity)
{
    for (int i = 0; i < 10; ++i) {
        run(ticks_per_ms);
        chip.start_of_frame(std::uint16_t(i));
    }
    EXPECT_EQ(rd(USBIRQ) & USBIRQ_SUSP, 0);
    EXPECT_EQ(rd(USBFRAMEL), 9);
    run(3 * ticks_per_ms - 1);
    EXPECT_EQ(rd(USBIRQ) & USBIRQ_SUSP, 0);
    run(1);
    EXPECT_EQ(rd(USBIRQ) & USBIRQ_SUSP, USBIRQ_SUSP);
    EXPECT_TRUE(chip.suspended());
    EXPECT_FALSE(resume_irq());
    chip.resume_signal();
    EXPECT_TRUE(resume_irq());
    EXPECT_EQ(rd(USBCS) & USBCS_WAKESRC, 0) << "the bus woke it, not the pin";
    // The host's 20 ms of resume signalling keep the bus busy.
    wr(USBIRQ, USBIRQ_SUSP);
    run(20 * ticks_per_ms);
    chip.resume_signal_end();
    run(2 * ticks_per_ms);
    EXPECT_EQ(rd(USBIRQ) & USBIRQ_SUSP, 0);
    EXPECT_FALSE(chip.suspended());
}

TEST_F(Chip, WakeupPinWakesOnlyASuspendedChip)
{
    chip.set_wakeup_pin(true);
    chip.set_wakeup_pin(false);
    EXPECT_FALSE(resume_irq());
    run(4 * ticks_per_ms);
    ASSERT_TRUE(chip.suspended());
    chip.set_wakeup_pin(true);
    EXPECT_TRUE(resume_irq());
    EXPECT_EQ(rd(USBCS) & USBCS_WAKESRC, USBCS_WAKESRC);
    wr(USBCS, rd(USBCS) | USBCS_WAKESRC); // write 1 clears
    EXPECT_EQ(rd(USBCS) & USBCS_WAKESRC, 0);
    // Still suspended: the bus resuming later raises the resume interrupt again.
    cpu.set_sfr(EICON, 0);
    chip.resume_signal();
    EXPECT_TRUE(resume_irq());
}

TEST_F(Chip, ResumeSignallingIsTimed)
{
    wr(USBCS, USBCS_DISCOE | USBCS_SIGRSUME);
    run(20 * ticks_per_ms);
    wr(USBCS, USBCS_DISCOE);
    ASSERT_EQ(resume_lengths.size(), 1u);
    EXPECT_EQ(resume_lengths[0], 20 * ticks_per_ms);
    EXPECT_EQ(chip.resume_signals().size(), 1u);
}

TEST_F(Chip, IdleCoreLeavesIdleOnResume)
{
    // orl eicon,#0x20 ; setb ea ; orl pcon,#1 ; sjmp $
    // resume vector 0x33: anl eicon,#0xEF ; reti
    load({0x43, 0xD8, 0x20, 0xD2, 0xAF, 0x43, 0x87, 0x01, 0x80, 0xFE});
    const std::uint8_t isr[] = {0x53, 0xD8, 0xEF, 0x32};
    std::copy(std::begin(isr), std::end(isr), memory.get() + 0x33);
    chip.load_write(CPUCS, 0);
    run(5 * ticks_per_ms);
    ASSERT_TRUE(cpu.idle());
    ASSERT_TRUE(chip.suspended());
    chip.resume_signal();
    run(100);
    EXPECT_FALSE(cpu.idle());
    EXPECT_EQ(cpu.pc(), 0x0008);
}

// ---- port C -------------------------------------------------------------------------

TEST_F(Chip, PortCPins)
{
    PortC& p = chip.port_c();
    EXPECT_EQ(rd(PINSC), 0xFF) << "inputs pulled up";
    wr(OEC, 0x30);
    wr(OUTC, 0xDF);
    EXPECT_EQ(rd(PINSC), 0xDF) << "PC5 driven low";
    p.drive(2, false);
    p.drive(7, false);
    EXPECT_EQ(rd(PINSC), 0x5B);
    p.release(7);
    EXPECT_EQ(rd(PINSC), 0xDB);
    bool txd = false;
    p.set_serial_level(PortC::txd0_pin, &txd);
    wr(PORTCCFG, 0x03);
    EXPECT_EQ(rd(PINSC), 0xD9) << "PC1 follows TXD0";
    EXPECT_TRUE(p.chip_drives(1));
    EXPECT_FALSE(p.chip_drives(0));
    EXPECT_TRUE(p.chip_drives(4));
}

} // namespace
} // namespace sim::ezusb
