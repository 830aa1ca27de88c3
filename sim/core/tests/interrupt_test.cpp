// The interrupt system of the chip's core: the USB (INT2) and resume sources
// that an 8052 lacks, priority levels with resume above both, the level
// lines of serial port 0 and Timer 2, RETI, the instruction that runs after
// RETI or a write to IE before the next interrupt, and idle.
#include "core_fixture.h"

#include "sim/core/sfr_map.h"

namespace sim::testing {
namespace {

// Each routine increments a counter of its own in RAM and returns.
class InterruptTest : public CoreTest {
protected:
    InterruptTest()
    {
        for (std::uint16_t v : {0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x33, 0x43})
            load(v, {0x05, static_cast<std::uint8_t>(0x40 + (v >> 3)), 0x32}); // inc 0x40+v/8; reti
        cpu.set_pc(0x100);
        cpu.set_sfr(sfr::sp, 0x60);
    }
    std::uint8_t count(std::uint16_t vector) { return cpu.iram(static_cast<std::uint8_t>(0x40 + (vector >> 3))); }
    // Fill the main flow with NOPs.
    void nops() { std::fill(memory.begin() + 0x100, memory.begin() + 0x200, 0x00); }
};

TEST_F(InterruptTest, UsbRequestIsTakenThroughEieAndVectorsTo0x43)
{
    nops();
    cpu.raise(Cpu8051::Irq::usb);
    EXPECT_EQ(cpu.sfr(sfr::exif), 0x10);
    step(2);
    EXPECT_TRUE(hooks.vectors.empty()); // EA and EIE.0 off
    cpu.set_sfr(sfr::ie, 0x80);
    cpu.set_sfr(sfr::eie, 0x01);
    step(1); // one instruction after the write to EIE
    EXPECT_TRUE(hooks.vectors.empty());
    step(1);
    EXPECT_EQ(hooks.vectors, std::vector<std::uint16_t>{0x43});
    step(1); // reti; EXIF.4 is still set, so the request is taken again
    EXPECT_EQ(count(0x43), 1);
    EXPECT_EQ(cpu.sfr(sfr::exif), 0x10);
    cpu.set_sfr(sfr::exif, 0x00); // software clears it
    step(3);
    EXPECT_EQ(count(0x43), 1);
}

TEST_F(InterruptTest, AutovectorHookMayRewriteTheJumpBeforeItIsFetched)
{
    struct Autovector : RecordingHooks {
        std::uint8_t* memory = nullptr;
        void on_interrupt_vector(std::uint16_t v) override
        {
            RecordingHooks::on_interrupt_vector(v);
            if (v == 0x43) memory[0x45] = 0x2C; // the source's offset into the table
        }
    } autovector;
    autovector.memory = memory.data();
    Cpu8051 chip(scheduler, memory.data(), autovector);
    load(0x43, {0x02, 0x05, 0x00});   // ljmp 0x0500 (the table's page at 0x44)
    load(0x52C, {0x74, 0x99});        // the table's EP2 OUT entry: mov a,#0x99
    chip.set_pc(0x100);
    nops();
    chip.set_sfr(sfr::ie, 0x80);
    chip.set_sfr(sfr::eie, 0x01);
    chip.raise(Cpu8051::Irq::usb);
    chip.run_until(never, 3);
    EXPECT_EQ(chip.pc(), 0x52E);
    EXPECT_EQ(chip.sfr(sfr::acc), 0x99);
}

TEST_F(InterruptTest, ResumeIsAboveHighPriority)
{
    nops();
    cpu.set_sfr(sfr::ip, 0x02);         // timer 0 high
    cpu.set_sfr(sfr::ie, 0x82);
    cpu.set_sfr(sfr::eicon, 0x20);      // resume enabled
    step(1);
    cpu.raise(Cpu8051::Irq::timer0);
    step(1);                            // enter timer 0 (high), run its inc
    EXPECT_EQ(hooks.vectors, std::vector<std::uint16_t>{0x0B});
    cpu.raise(Cpu8051::Irq::resume);
    EXPECT_EQ(cpu.sfr(sfr::eicon), 0x30);
    step(1);                            // resume interrupts the high-level routine
    EXPECT_EQ(hooks.vectors, (std::vector<std::uint16_t>{0x0B, 0x33}));
    cpu.set_sfr(sfr::eicon, 0x20);      // its flag belongs to software
    step(2);                            // reti from resume, one instruction (reti of timer 0)
    EXPECT_EQ(count(0x33), 1);
    EXPECT_EQ(count(0x0B), 1);
    EXPECT_EQ(cpu.sfr(sfr::sp), 0x60);
}

TEST_F(InterruptTest, HighLevelInterruptsLowButNotTheOtherWay)
{
    nops();
    cpu.set_sfr(sfr::ie, 0x80 | 0x10 | 0x20); // serial 0 and timer 2
    cpu.set_sfr(sfr::ip, 0x20);               // timer 2 high
    step(1);
    cpu.set_irq_line(Cpu8051::Irq::serial0, true);
    step(1);                                  // serial 0 (low) entered; its inc runs
    cpu.set_irq_line(Cpu8051::Irq::timer2, true);
    step(1);                                  // timer 2 (high) nests
    EXPECT_EQ(hooks.vectors, (std::vector<std::uint16_t>{0x23, 0x2B}));
    cpu.set_irq_line(Cpu8051::Irq::timer2, false);
    cpu.set_irq_line(Cpu8051::Irq::serial0, false);
    step(3);                                  // reti of timer 2, reti of serial 0, a nop
    EXPECT_EQ(cpu.sfr(sfr::sp), 0x60);

    // A low request waits while a high routine runs, until its RETI.
    hooks.vectors.clear();
    cpu.set_irq_line(Cpu8051::Irq::timer2, true);
    step(1);
    cpu.set_irq_line(Cpu8051::Irq::timer2, false);
    cpu.set_irq_line(Cpu8051::Irq::serial0, true);
    step(1);                                  // reti of timer 2: serial waits one more instruction
    EXPECT_EQ(hooks.vectors, std::vector<std::uint16_t>{0x2B});
    step(1);
    EXPECT_EQ(hooks.vectors, std::vector<std::uint16_t>{0x2B});
    step(1);
    EXPECT_EQ(hooks.vectors, (std::vector<std::uint16_t>{0x2B, 0x23}));
}

TEST_F(InterruptTest, ALevelRaisedWhileDisabledIsTakenOnceIeEnablesIt)
{
    nops();
    cpu.set_irq_line(Cpu8051::Irq::timer2, true); // EA and ET2 off
    step(2);
    cpu.set_sfr(sfr::ie, 0x80);                   // EA alone
    cpu.set_irq_line(Cpu8051::Irq::serial0, true);
    step(2);
    EXPECT_TRUE(hooks.vectors.empty());
    cpu.set_sfr(sfr::ie, 0x80 | 0x10);            // ES: serial 0, after one more instruction
    step(1);
    EXPECT_TRUE(hooks.vectors.empty());
    step(1);
    EXPECT_EQ(hooks.vectors, std::vector<std::uint16_t>{0x23});
}

TEST_F(InterruptTest, SetbEaIsAWriteToIeAndDelaysByOneInstruction)
{
    load(0x100, {0xD2, 0xAF, 0x04, 0x04}); // setb ea; inc a; inc a
    cpu.set_sfr(sfr::ie, 0x01);
    cpu.set_sfr(sfr::tcon, 0x03);          // IT0, IE0: edge-triggered INT0 pending
    step(2);
    EXPECT_TRUE(hooks.vectors.empty());
    EXPECT_EQ(cpu.sfr(sfr::acc), 1);
    step(1);
    EXPECT_EQ(hooks.vectors, std::vector<std::uint16_t>{0x03});
    EXPECT_EQ(cpu.sfr(sfr::tcon), 0x01);   // IE0 cleared as the vector was taken
}

TEST_F(InterruptTest, IdleEndsOnAnAcceptedInterruptAndTimeSkipsToTheNextEvent)
{
    load(0x100, {0x43, 0x87, 0x01, 0x04}); // orl pcon,#1; inc a
    cpu.set_sfr(sfr::ie, 0x82);
    step(1);
    EXPECT_TRUE(cpu.idle());
    Ticks entered = scheduler.now();
    EXPECT_EQ(cpu.run_until(entered + 1000), 0u);
    EXPECT_EQ(scheduler.now(), entered + 1000); // nothing runs, time passes
    EXPECT_EQ(cpu.machine_cycles(), 3u);

    bool fired = false;
    scheduler.at(entered + 5000, [&] { fired = true; cpu.raise(Cpu8051::Irq::timer0); });
    EXPECT_EQ(cpu.run_until(never), 0u);
    EXPECT_EQ(scheduler.now(), entered + 5000);
    scheduler.run_due();
    EXPECT_TRUE(fired);
    step(3); // inc in the routine, reti, then the inc after the idle instruction
    EXPECT_FALSE(cpu.idle());
    EXPECT_EQ(cpu.sfr(sfr::pcon) & 1, 0);
    EXPECT_EQ(count(0x0B), 1);
    EXPECT_EQ(cpu.sfr(sfr::acc), 1);
    EXPECT_EQ(cpu.pc(), 0x104);
}

TEST_F(InterruptTest, IdleWithoutEventsOrInterruptsDoesNotRunTimeToNever)
{
    load(0x100, {0x75, 0x87, 0x01});
    step(1);
    Ticks now = scheduler.now();
    EXPECT_EQ(cpu.run_until(never), 0u);
    EXPECT_EQ(scheduler.now(), now);
}

TEST_F(InterruptTest, EventsScheduledByHooksEndTheRun)
{
    // A write to a foreign SFR schedules an event 8 ticks after the
    // instruction's start; the run returns at the end of that instruction.
    struct Scheduling : RecordingHooks {
        Scheduler* scheduler = nullptr;
        void sfr_write(std::uint8_t addr, std::uint8_t v) override
        {
            RecordingHooks::sfr_write(addr, v);
            scheduler->after(8, [] {});
        }
    } hooks2;
    hooks2.scheduler = &scheduler;
    Cpu8051 chip(scheduler, memory.data(), hooks2);
    load(0, {0x75, 0x99, 0x41, 0x00, 0x00, 0x00, 0x00}); // mov sbuf0,#0x41 (3 cycles); nops
    EXPECT_EQ(chip.run_until(1000), 1u);
    EXPECT_EQ(scheduler.now(), 12u);
    EXPECT_EQ(scheduler.next_event_time(), 8u);
}

} // namespace
} // namespace sim::testing
