// Behaviour of the core that the reference simulator cannot check: the
// chip's dual data pointer, the hooks to the rest of the chip (foreign SFRs,
// mapped-out external data, MPAGE), breakpoints, the undefined opcode, and
// the bit forms and wrap-arounds the reference handles differently.
#include "core_fixture.h"

#include "sim/core/sfr_map.h"

namespace sim::testing {
namespace {

TEST_F(CoreTest, DpsSelectsThePointerOfImplicitUsersOnly)
{
    load(0, {
        0x90, 0x12, 0x34,       // mov dptr,#0x1234   (pointer 0)
        0x05, 0x86,             // inc dps            -> pointer 1
        0x90, 0x56, 0x78,       // mov dptr,#0x5678   (pointer 1)
        0xA3,                   // inc dptr           (pointer 1)
        0xE5, 0x82,             // mov a,dpl          always pointer 0
        0xF8,                   // mov r0,a
        0xE5, 0x84,             // mov a,dpl1
        0xF9,                   // mov r1,a
        0x74, 0xAB,             // mov a,#0xab
        0xF0,                   // movx @dptr,a       at 0x5679
        0x05, 0x86,             // inc dps            -> 2 & 1 = pointer 0 again
        0xE4,                   // clr a
        0x93,                   // movc a,@a+dptr     code byte at 0x1234
        0xFA,                   // mov r2,a
    });
    memory[0x1234] = 0x5C;
    step(14);
    EXPECT_EQ(cpu.dptr(0), 0x1234);
    EXPECT_EQ(cpu.dptr(1), 0x5679);
    EXPECT_EQ(cpu.reg(0), 0x34);
    EXPECT_EQ(cpu.reg(1), 0x79);
    EXPECT_EQ(memory[0x5679], 0xAB);
    EXPECT_EQ(cpu.sfr(sfr::dps), 0x00);
    EXPECT_EQ(cpu.reg(2), 0x5C);
}

TEST_F(CoreTest, DirectAccessToPointerOneAndJumpThroughIt)
{
    load(0, {
        0x75, 0x84, 0x00,       // mov dpl1,#0x00
        0x75, 0x85, 0x20,       // mov dph1,#0x20
        0x75, 0x86, 0x01,       // mov dps,#1
        0x74, 0x04,             // mov a,#4
        0x73,                   // jmp @a+dptr        -> 0x2004
    });
    step(5);
    EXPECT_EQ(cpu.pc(), 0x2004);
    cpu.set_sfr(sfr::dps, 0xFF);
    EXPECT_EQ(cpu.sfr(sfr::dps), 0x01); // only the select bit exists
}

TEST_F(CoreTest, ForeignSfrsGoThroughTheHooksIncludingReadModifyWrite)
{
    hooks.sfrs[0x90] = 0xF0; // P1 latch as the chip returns it
    hooks.sfrs[0x98] = 0x00; // SCON0
    load(0, {
        0xD2, 0x91,             // setb p1.1       read 0xF0, write 0xF2
        0x43, 0x90, 0x04,       // orl p1,#0x04    read 0xF2, write 0xF6
        0xD2, 0x99,             // setb scon0.1 (TI)
        0x75, 0xC8, 0x34,       // mov t2con,#0x34
        0xE5, 0x99,             // mov a,sbuf0
    });
    hooks.sfrs[0x99] = 0x5A;
    step(5);
    using W = std::pair<std::uint8_t, std::uint8_t>;
    EXPECT_EQ(hooks.sfr_writes, (std::vector<W>{{0x90, 0xF2}, {0x90, 0xF6}, {0x98, 0x02}, {0xC8, 0x34}}));
    EXPECT_EQ(cpu.sfr(sfr::acc), 0x5A);
    for (std::uint8_t own : {sfr::acc, sfr::psw, sfr::dps, sfr::ckcon, sfr::exif, sfr::mpage, sfr::eicon, sfr::eie})
        EXPECT_TRUE(Cpu8051::owns_sfr(own));
    for (std::uint8_t foreign : {0x80, 0x90, 0x98, 0x99, 0xC8, 0xCA, 0xCB, 0xCC, 0xCD})
        EXPECT_FALSE(Cpu8051::owns_sfr(foreign));
}

TEST_F(CoreTest, AnSfrReadFromItsByteSkipsTheHookButItsWritesDoNot)
{
    struct CountingHooks : RecordingHooks {
        int reads = 0;
        std::uint8_t sfr_read(std::uint8_t addr) override { ++reads; return RecordingHooks::sfr_read(addr); }
    } counting;
    Cpu8051 core(scheduler, memory.data(), counting);
    std::uint8_t scon0 = 0x02; // TI
    core.map_sfr_read(0x98, &scon0);
    load(0, {
        0x30, 0x99, 0x10,       // jnb ti,+16      TI set: falls through
        0xE5, 0x98,             // mov a,scon0
        0xC2, 0x99,             // clr ti          read from the byte, written through the hooks
    });
    ASSERT_EQ(core.run_until(never, 3), 3u);
    EXPECT_EQ(core.pc(), 0x0007);
    EXPECT_EQ(core.sfr(sfr::acc), 0x02);
    EXPECT_EQ(counting.reads, 0);
    using W = std::pair<std::uint8_t, std::uint8_t>;
    EXPECT_EQ(counting.sfr_writes, (std::vector<W>{{0x98, 0x00}}));
    core.map_sfr_read(0x98, nullptr);
    counting.sfrs[0x98] = 0x55;
    load(7, {0xE5, 0x98}); // mov a,scon0: through the hooks again
    ASSERT_EQ(core.run_until(never, 1), 1u);
    EXPECT_EQ(core.sfr(sfr::acc), 0x55);
    EXPECT_EQ(counting.reads, 1);
}

TEST_F(CoreTest, MappedOutPagesOfExternalDataGoToTheHooks)
{
    cpu.map_xdata_page(0x7F, false);
    hooks.xdata[0x7F92] = 0x3C;
    load(0, {
        0x90, 0x7F, 0x92,       // mov dptr,#0x7f92
        0xE0,                   // movx a,@dptr      hook
        0x90, 0x7E, 0xFF,       // mov dptr,#0x7eff
        0xF0,                   // movx @dptr,a      plain RAM
        0x75, 0x92, 0x7F,       // mov mpage,#0x7f
        0x78, 0x10,             // mov r0,#0x10
        0xF2,                   // movx @r0,a        hook at 0x7f10
    });
    step(7);
    EXPECT_EQ(hooks.xdata_reads, std::vector<std::uint16_t>{0x7F92});
    EXPECT_EQ(memory[0x7EFF], 0x3C);
    EXPECT_EQ(hooks.xdata[0x7F10], 0x3C);
    EXPECT_EQ(memory[0x7F10], 0x00);
}

TEST_F(CoreTest, HooksSeeTheCurrentInstructionAndMayMoveThePc)
{
    // A write to SFR 0x99 records pc() and, the first time, sends the core to
    // 0x0200 (as the chip does when it is held in reset and released).
    struct Redirecting : RecordingHooks {
        std::vector<std::uint16_t> seen;
        void sfr_write(std::uint8_t addr, std::uint8_t v) override
        {
            RecordingHooks::sfr_write(addr, v);
            seen.push_back(cpu->pc());
            if (seen.size() == 1) cpu->set_pc(0x0200);
        }
    } redirecting;
    Cpu8051 chip(scheduler, memory.data(), redirecting);
    redirecting.cpu = &chip;
    load(0x0000, {0x00, 0x75, 0x99, 0x01, 0x04, 0x04}); // nop; mov sbuf0,#1; inc a; inc a
    load(0x0200, {0x75, 0x99, 0x02, 0x04});             // mov sbuf0,#2; inc a
    EXPECT_EQ(chip.run_until(never, 4), 4u);
    EXPECT_EQ(redirecting.seen, (std::vector<std::uint16_t>{0x0001, 0x0200}));
    EXPECT_EQ(chip.pc(), 0x0204);
    EXPECT_EQ(chip.sfr(sfr::acc), 1);
}

TEST_F(CoreTest, MovxPageComesFromP2OnAStandardChip)
{
    cpu.set_movx_page_sfr(0xA0);
    hooks.sfrs[0xA0] = 0x12;
    memory[0x1234] = 0x77;
    load(0, {0x75, 0x92, 0x55, 0x79, 0x34, 0xE3}); // mov mpage,#0x55; mov r1,#0x34; movx a,@r1
    step(3);
    EXPECT_EQ(cpu.sfr(sfr::acc), 0x77);
}

TEST_F(CoreTest, BreakpointStopsBeforeItsInstructionAndResumesPastIt)
{
    load(0, {0x04, 0x04, 0x04, 0x80, 0xFB}); // inc a x3; sjmp 0
    cpu.set_breakpoint(0x0002, true);
    EXPECT_EQ(cpu.run_until(never), 2u);
    EXPECT_EQ(cpu.pc(), 0x0002);
    EXPECT_EQ(hooks.breakpoints, std::vector<std::uint16_t>{0x0002});
    EXPECT_EQ(cpu.run_until(never), 4u); // inc, sjmp, inc, inc: stops at 2 again
    EXPECT_EQ(cpu.sfr(sfr::acc), 5);
    // Set by two users, it stays until both have taken it back.
    cpu.set_breakpoint(0x0002, true);
    cpu.set_breakpoint(0x0002, false);
    EXPECT_EQ(cpu.run_until(never), 4u);
    cpu.set_breakpoint(0x0002, false);
    EXPECT_EQ(cpu.run_until(never, 10), 10u);

    // A breakpoint whose hook does not stop (the chip's own) only reports.
    hooks.stop_at_breakpoint = false;
    hooks.breakpoints.clear();
    cpu.set_breakpoint(0x0000, true);
    EXPECT_EQ(cpu.run_until(never, 8), 8u);
    EXPECT_EQ(hooks.breakpoints.size(), 2u);
}

TEST_F(CoreTest, UndefinedOpcodeRunsAsANopAndIsReported)
{
    load(0x10, {0xA5, 0x04});
    cpu.set_pc(0x10);
    step(2);
    EXPECT_EQ(hooks.undefined, std::vector<std::uint16_t>{0x10});
    EXPECT_EQ(cpu.sfr(sfr::acc), 1);
    EXPECT_EQ(cpu.machine_cycles(), 2u);
}

TEST_F(CoreTest, BankSwitchByBitAndStackWrap)
{
    load(0, {
        0xD2, 0xD3,             // setb rs0       bank 1
        0x78, 0x11,             // mov r0,#0x11   -> RAM 0x08
        0xD2, 0xD4,             // setb rs1       bank 3
        0x7F, 0x33,             // mov r7,#0x33   -> RAM 0x1f
        0x75, 0x81, 0xFF,       // mov sp,#0xff
        0xC0, 0x08,             // push 0x08      wraps to RAM 0x00
        0xD0, 0xE0,             // pop acc        back to 0xff
    });
    step(7);
    EXPECT_EQ(cpu.iram(0x08), 0x11);
    EXPECT_EQ(cpu.iram(0x1F), 0x33);
    EXPECT_EQ(cpu.iram(0x00), 0x11);
    EXPECT_EQ(cpu.sfr(sfr::sp), 0xFF);
    EXPECT_EQ(cpu.sfr(sfr::acc), 0x11);
}

TEST_F(CoreTest, ParityFollowsAWhateverIsWrittenToPsw)
{
    load(0, {0x74, 0x01, 0x75, 0xD0, 0x00, 0xC2, 0xD0, 0x74, 0x03}); // mov a,#1; mov psw,#0; clr p; mov a,#3
    step(3);
    EXPECT_EQ(cpu.sfr(sfr::psw), 0x01);
    step(1);
    EXPECT_EQ(cpu.sfr(sfr::psw), 0x00);
}

TEST_F(CoreTest, PopIntoSpTakesThePoppedValue)
{
    cpu.iram(0x30) = 0x42;
    load(0, {0x75, 0x81, 0x30, 0xD0, 0x81}); // mov sp,#0x30; pop sp
    step(2);
    EXPECT_EQ(cpu.sfr(sfr::sp), 0x42);
}

TEST_F(CoreTest, ResetRestoresRegistersButKeepsInternalRam)
{
    cpu.iram(0x40) = 0x99;
    load(0, {0x75, 0x81, 0x50, 0x75, 0x8E, 0x07, 0x74, 0x12});
    step(3);
    cpu.reset();
    EXPECT_EQ(cpu.pc(), 0);
    EXPECT_EQ(cpu.sfr(sfr::sp), 0x07);
    EXPECT_EQ(cpu.sfr(sfr::ckcon), 0x01);
    EXPECT_EQ(cpu.sfr(sfr::acc), 0x00);
    EXPECT_EQ(cpu.iram(0x40), 0x99);
}

// Events every few instructions record what they see and raise INT0 now and
// then (its routine counts in R7); one event stops the run. Serving the events
// inside the run loop must give what running to each event and then the due
// events gives, event by event.
struct EventedCore {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(65536, 0);
    Scheduler scheduler;
    RecordingHooks hooks;
    Cpu8051 cpu{scheduler, memory.data(), hooks};
    std::vector<std::string> seen;

    EventedCore()
    {
        hooks.cpu = &cpu;
        auto put = [this](std::uint16_t addr, std::initializer_list<std::uint8_t> bytes) {
            for (std::uint8_t byte : bytes) memory[addr++] = byte;
        };
        put(0x0000, {0x02, 0x00, 0x30});       // ljmp 0x0030
        put(0x0003, {0x02, 0x00, 0x20});       // INT0: ljmp 0x0020
        put(0x0020, {0x0F, 0x32});             // inc r7; reti
        put(0x0030, {0x75, 0xA8, 0x81,         // mov ie,#0x81 (EA, EX0)
                     0xD2, 0x88,               // setb it0: edge-triggered, cleared as it is taken
                     0x04, 0x08,               // loop: inc a; inc r0
                     0xE5, 0x90, 0x24, 0x03,   // mov a,0x90 (a foreign SFR); add a,#3
                     0x80, 0xF8});             // sjmp loop
        for (int i = 1; i <= 60; ++i) {
            scheduler.at(Ticks(37 * i), [this, i] {
                seen.push_back(std::to_string(scheduler.now()) + ":" + std::to_string(cpu.pc()) + ":"
                               + std::to_string(cpu.iram(7)));
                hooks.sfrs[0x90] = std::uint8_t(i);
                if (i % 7 == 0) cpu.raise(Cpu8051::Irq::int0);
                if (i == 45) cpu.stop();
            });
        }
    }
};

TEST(CoreEvents, RunWithEventsGivesWhatRunningToEachEventGives)
{
    EventedCore stepped, served;
    const Ticks end = 60 * 37 + 100;
    while (stepped.scheduler.now() < 45 * 37) { // as far as the stop
        stepped.cpu.run_until(std::min(stepped.scheduler.next_event_time(), end));
        stepped.scheduler.run_due();
    }
    std::uint64_t ran = served.cpu.run_with_events(end);
    EXPECT_EQ(served.scheduler.now(), stepped.scheduler.now()) << "returned at the stop";
    EXPECT_EQ(ran, stepped.cpu.instructions());
    while (stepped.scheduler.now() < end) {
        stepped.cpu.run_until(std::min(stepped.scheduler.next_event_time(), end));
        stepped.scheduler.run_due();
    }
    served.cpu.run_with_events(end);
    EXPECT_EQ(served.seen, stepped.seen);
    EXPECT_EQ(served.cpu.instructions(), stepped.cpu.instructions());
    EXPECT_EQ(served.cpu.machine_cycles(), stepped.cpu.machine_cycles());
    EXPECT_EQ(served.cpu.pc(), stepped.cpu.pc());
    EXPECT_EQ(served.cpu.iram(7), 8) << "every raise taken";
    EXPECT_EQ(served.scheduler.now(), stepped.scheduler.now());
}

} // namespace
} // namespace sim::testing
