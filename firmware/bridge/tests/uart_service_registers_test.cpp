// uart_service is called from C waits without saving anything: it may change
// A, DPTR and the carry (and the parity flag, which follows A), its own
// indexes (tx_tail, rx_head), TI and RI, SBUF0 and the rx_ring slot at
// rx_head, and nothing else. Each of its paths runs here on a bare core with
// the real image, every other register bank, internal RAM byte and SFR set
// to random values, and is checked byte for byte afterwards.
#include "firmware_board.h"
#include "sim/core/cpu8051.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace bridge_test {
namespace {

constexpr std::uint8_t scon0 = 0x98, sbuf0 = 0x99, ti = 0x02, ri = 0x01;
constexpr std::uint16_t tx_ring = 0x2000, rx_ring = 0x2400, return_address = 0x1F00;

// The SFRs outside the core, as plain bytes but for SBUF0 (a read gives the
// received byte, a write goes to the transmitter); every write recorded.
struct StrictChip : sim::Cpu8051::Hooks {
    std::array<std::uint8_t, 128> sfrs{};
    std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;
    int transmitted = -1;
    sim::Cpu8051* cpu = nullptr;

    std::uint8_t sfr_read(std::uint8_t addr) override { return sfrs[addr - 0x80]; }
    void sfr_write(std::uint8_t addr, std::uint8_t value) override
    {
        writes.emplace_back(addr, value);
        if (addr == sbuf0) transmitted = value;
        else sfrs[addr - 0x80] = value;
    }
    std::uint8_t xdata_read(std::uint16_t) override { return 0xFF; }
    void xdata_write(std::uint16_t, std::uint8_t) override {}
    void on_breakpoint(std::uint16_t) override { cpu->stop(); }
};

struct Path {
    const char* name;
    bool ti, ri;
    std::uint16_t tx_tail, tx_head, rx_head, rx_tail;
    std::uint16_t tx_tail_after, rx_head_after;  // where the indexes end up
};

const Path paths[] = {
    {"nothing to do", false, false, 0x0010, 0x0020, 0x0100, 0x0200, 0x0010, 0x0100},
    {"transmitter free, ring empty", true, false, 0x0123, 0x0123, 0x0040, 0x0040, 0x0123, 0x0040},
    {"a byte sent", true, false, 0x0010, 0x0020, 0x0040, 0x0040, 0x0011, 0x0040},
    {"a byte sent, ring not empty in the high byte only", true, false, 0x0105, 0x0005, 0x0040, 0x0040, 0x0106, 0x0040},
    {"a byte sent, tail carries into its high byte", true, false, 0x00FF, 0x0300, 0x0040, 0x0040, 0x0100, 0x0040},
    {"a byte sent, tail wraps", true, false, 0x03FF, 0x0002, 0x0040, 0x0040, 0x0000, 0x0040},
    {"a byte received", false, true, 0x0010, 0x0010, 0x0040, 0x0100, 0x0010, 0x0041},
    {"a byte received, ring not full in the high byte only", false, true, 0x0010, 0x0010, 0x0040, 0x0241, 0x0010, 0x0041},
    {"a byte received, head wraps", false, true, 0x0010, 0x0010, 0x03FF, 0x0100, 0x0010, 0x0000},
    {"a byte received into a full ring waits", false, true, 0x0010, 0x0010, 0x0140, 0x0141, 0x0010, 0x0140},
    {"both at once", true, true, 0x02FF, 0x0010, 0x00FF, 0x0300, 0x0300, 0x0100},
};

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

class UartServiceRegisters : public testing::TestWithParam<Path> {
protected:
    static firmware_test::FirmwareBoard& firmware()
    {
        static firmware_test::FirmwareBoard board;
        return board;
    }
    static std::uint8_t variable(const char* name) { return static_cast<std::uint8_t>(firmware().symbol(name)); }
};

TEST_P(UartServiceRegisters, ChangeOnlyWhatTheContractAllows)
{
    const Path& path = GetParam();
    const std::uint8_t tx_tail = variable("tx_tail"), tx_head = variable("tx_head");
    const std::uint8_t rx_head = variable("rx_head"), rx_tail = variable("rx_tail");
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto any = [&] { return static_cast<std::uint8_t>(random()); };

        std::vector<std::uint8_t> memory(65536);
        for (auto& b : memory) b = any();
        const auto& image = firmware().image;
        std::copy(image.begin(), image.end(), memory.begin());
        sim::Scheduler scheduler;
        StrictChip chip;
        sim::Cpu8051 cpu(scheduler, memory.data(), chip);
        chip.cpu = &cpu;
        for (auto& s : chip.sfrs) s = any();

        for (unsigned a = 0; a < 256; ++a) cpu.iram(static_cast<std::uint8_t>(a)) = any();
        auto set_word = [&](std::uint8_t at, std::uint16_t v) {
            cpu.iram(at) = static_cast<std::uint8_t>(v);
            cpu.iram(static_cast<std::uint8_t>(at + 1)) = static_cast<std::uint8_t>(v >> 8);
        };
        set_word(tx_tail, path.tx_tail);
        set_word(tx_head, path.tx_head);
        set_word(rx_head, path.rx_head);
        set_word(rx_tail, path.rx_tail);
        chip.sfrs[scon0 - 0x80] = static_cast<std::uint8_t>((any() & ~(ti | ri)) | (path.ti ? ti : 0) | (path.ri ? ri : 0));

        // The core's SFRs that cannot start anything (no interrupt, no idle,
        // the first data pointer selected) at random values; the caller's
        // stack holding the return address of its LCALL.
        for (std::uint8_t s : {sim::sfr::dpl, sim::sfr::dph, sim::sfr::dpl1, sim::sfr::dph1, sim::sfr::tmod,
                               sim::sfr::tl0, sim::sfr::tl1, sim::sfr::th0, sim::sfr::th1, sim::sfr::mpage,
                               sim::sfr::psw, sim::sfr::acc, sim::sfr::b})
            cpu.set_sfr(s, any());
        const std::uint8_t sp = static_cast<std::uint8_t>(0x40 + any() % 0xA0);
        cpu.iram(static_cast<std::uint8_t>(sp + 1)) = return_address & 0xFF;
        cpu.iram(static_cast<std::uint8_t>(sp + 2)) = return_address >> 8;
        cpu.set_sfr(sim::sfr::sp, static_cast<std::uint8_t>(sp + 2));

        std::array<std::uint8_t, 256> iram_before;
        for (unsigned a = 0; a < 256; ++a) iram_before[a] = cpu.iram(static_cast<std::uint8_t>(a));
        std::array<std::uint8_t, 128> core_before;
        for (unsigned a = 0x80; a < 0x100; ++a) core_before[a - 0x80] = cpu.sfr(static_cast<std::uint8_t>(a));
        const auto chip_before = chip.sfrs;
        const auto memory_before = memory;

        cpu.set_breakpoint(return_address, true);
        cpu.set_pc(firmware().symbol("uart_service"));
        cpu.run_until(sim::never, 200);
        ASSERT_EQ(cpu.pc(), return_address) << "did not return";
        EXPECT_EQ(cpu.sfr(sim::sfr::sp), sp);

        // Internal RAM: every bank's R0-R7, the bits, the variables, the stack.
        auto allowed_in_iram = [&](unsigned a) {
            return a == tx_tail || a == tx_tail + 1u || a == rx_head || a == rx_head + 1u;
        };
        for (unsigned a = 0; a < 256; ++a)
            if (!allowed_in_iram(a)) EXPECT_EQ(cpu.iram(static_cast<std::uint8_t>(a)), iram_before[a]) << "iram " << a;
        auto word = [&](std::uint8_t at) { return cpu.iram(at) | cpu.iram(static_cast<std::uint8_t>(at + 1)) << 8; };
        EXPECT_EQ(word(tx_tail), path.tx_tail_after);
        EXPECT_EQ(word(rx_head), path.rx_head_after);

        // The core's SFRs, PSW but for the carry and the parity.
        for (unsigned a = 0x80; a < 0x100; ++a) {
            if (!sim::Cpu8051::owns_sfr(static_cast<std::uint8_t>(a))) continue;
            if (a == sim::sfr::acc || a == sim::sfr::dpl || a == sim::sfr::dph || a == sim::sfr::sp) continue;
            std::uint8_t mask = a == sim::sfr::psw ? static_cast<std::uint8_t>(~(sim::psw_cy | 0x01)) : 0xFF;
            EXPECT_EQ(cpu.sfr(static_cast<std::uint8_t>(a)) & mask, core_before[a - 0x80] & mask) << "SFR " << a;
        }

        // The chip's SFRs: only TI and RI cleared in SCON0, and SBUF0 written
        // when a byte is sent.
        const bool sends = path.tx_tail != path.tx_tail_after;
        const bool takes = path.rx_head != path.rx_head_after;
        for (auto [addr, value] : chip.writes) {
            if (addr == sbuf0 && sends) continue;
            ASSERT_EQ(addr, scon0) << "wrote SFR " << int(addr);
            EXPECT_EQ(value | ti | ri, chip_before[scon0 - 0x80] | ti | ri) << "changed SCON0 beyond TI and RI";
        }
        const std::uint8_t scon_after = chip.sfrs[scon0 - 0x80];
        EXPECT_EQ(bool(scon_after & ti), path.ti && !sends);
        EXPECT_EQ(bool(scon_after & ri), path.ri && !takes);
        EXPECT_EQ(chip.transmitted, sends ? memory[tx_ring + path.tx_tail] : -1);

        // External data: at most the rx_ring slot at rx_head, with the byte read.
        for (std::size_t a = 0; a < memory.size(); ++a) {
            if (memory[a] == memory_before[a]) continue;
            ASSERT_TRUE(path.ri && a == rx_ring + path.rx_head) << "wrote external address " << a;
            EXPECT_EQ(memory[a], chip_before[sbuf0 - 0x80]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, UartServiceRegisters, testing::ValuesIn(paths),
                         [](const testing::TestParamInfo<Path>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
} // namespace bridge_test
