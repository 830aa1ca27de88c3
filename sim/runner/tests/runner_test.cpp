// The runner's image loading and its text format: Intel HEX records and the
// ways they go wrong, and a dump and a trace line read back as written.
#include "sim/runner/bare_core_target.h"
#include "sim/runner/image_loader.h"
#include "sim/runner/state_dump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace sim {
namespace {

TEST(IntelHexTest, LoadsDataRecordsUpToTheEndRecord)
{
    std::vector<std::uint8_t> memory(65536, 0);
    auto r = load_intel_hex(":0E0000007445243C7890F675F007A4A580FEA8\n"
                            ":02FFFE00AA5502\r\n"
                            ":00000001FF\n"
                            ":01000000FF00\n", // after the end record: ignored
                            memory.data());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, 16u);
    EXPECT_EQ(r.highest, 0x10000u);
    EXPECT_EQ(memory[0x0000], 0x74);
    EXPECT_EQ(memory[0x000D], 0xFE);
    EXPECT_EQ(memory[0xFFFF], 0x55);
}

TEST(IntelHexTest, RejectsBrokenRecords)
{
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {":0E0000007445243C7890F675F007A4A580FEA9\n:00000001FF\n", "checksum"},
        {":0E0000007445243C7890F675F007A4A580FE\n:00000001FF\n", "length"},
        {":0200000074G5C5\n:00000001FF\n", "hex digit"},
        {"0200000074455D\n", "not a record"},
        {":02000000744545\n", "end-of-file"},
        {":020000040001F9\n:01000000AA55\n:00000001FF\n", "beyond 64 KiB"},
        {":00000006FA\n", "record type"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> memory(65536, 0);
        auto r = load_intel_hex(c.text, memory.data());
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
    }
}

TEST(IntelHexTest, NamesByExtension)
{
    EXPECT_TRUE(looks_like_intel_hex("prog.ihx"));
    EXPECT_TRUE(looks_like_intel_hex("PROG.HEX"));
    EXPECT_FALSE(looks_like_intel_hex("prog.bin"));
    EXPECT_FALSE(looks_like_intel_hex("hex"));
}

TEST(StateDumpTest, ReadsBackWhatItWrites)
{
    BareCoreTarget target;
    Cpu8051& cpu = target.cpu();
    // mov a,#0x81; mov r3,#0x5a; mov dptr,#0x1234; mov 0x90,#0x42 (P1, a foreign SFR)
    const std::uint8_t program[] = {0x74, 0x81, 0x7B, 0x5A, 0x90, 0x12, 0x34, 0x75, 0x90, 0x42};
    std::copy(std::begin(program), std::end(program), target.memory());
    cpu.iram(0xC7) = 0x99;
    target.run(never, 4);
    std::ostringstream out;
    write_dump(out, target, RunCounts{cpu.instructions(), cpu.machine_cycles(), 44, 0.5, "instructions"});
    auto dump = parse_dump(out.str());
    ASSERT_TRUE(dump) << out.str();
    EXPECT_EQ(dump->counts.instructions, 4u);
    EXPECT_EQ(dump->counts.cycles, 10u);
    EXPECT_EQ(dump->counts.stop, "instructions");
    EXPECT_EQ(dump->regs.pc, 0x000A);
    EXPECT_EQ(dump->regs.a, 0x81);
    EXPECT_EQ(dump->regs.psw, 0x00); // 0x81 has even parity
    EXPECT_EQ(dump->regs.dptr, 0x1234);
    EXPECT_EQ(dump->regs.r[3], 0x5A);
    EXPECT_EQ(dump->iram[0xC7], 0x99);
    EXPECT_EQ(dump->sfr[0x90 - 0x80], 0x42);
    EXPECT_EQ(dump->sfr[0x8E - 0x80], 0x01); // CKCON from the core
    EXPECT_FALSE(parse_dump("pc 0000\n"));   // incomplete
}

TEST(StateDumpTest, TraceLineCarriesTheInstructionAndTheRegistersAfterIt)
{
    BareCoreTarget target;
    const std::uint8_t program[] = {0x75, 0xA8, 0x8A}; // mov ie,#0x8a
    std::copy(std::begin(program), std::end(program), target.memory());
    target.run(never, 1);
    std::string line = trace_line(target, 0);
    EXPECT_EQ(line.substr(0, 36), "0000  75 a8 8a  mov 0xa8,#0x8a      ");
    auto regs = parse_trace_line(line);
    ASSERT_TRUE(regs);
    EXPECT_EQ(regs->pc, 0x0000);
    EXPECT_EQ(regs->sp, 0x07);
    EXPECT_FALSE(parse_trace_line(interrupt_line(0x0B)));
    EXPECT_EQ(interrupt_line(0x0B), "int 000b");
}

} // namespace
} // namespace sim
