#include "sim/runner/state_dump.h"

#include "sim/core/disassembler.h"
#include "sim/core/opcode_table.h"
#include "sim/core/sfr_map.h"

#include <cstdio>
#include <sstream>

namespace sim {

namespace {

std::string hex_bytes(const std::uint8_t* bytes, int count)
{
    std::string text;
    char b[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        text += b;
    }
    return text;
}

// "a=.. b=.. psw=.. sp=.. dptr=.... " with the given data pointer.
std::string register_text(RunTarget& t, std::uint16_t dptr, bool dump)
{
    Cpu8051& cpu = t.cpu();
    char text[160];
    std::array<std::uint8_t, 8> r;
    for (int n = 0; n < 8; ++n) r[n] = cpu.reg(n);
    int length = std::snprintf(text, sizeof text, "a=%02x b=%02x psw=%02x sp=%02x dptr=%04x", cpu.sfr(sfr::acc),
                               cpu.sfr(sfr::b), cpu.sfr(sfr::psw), cpu.sfr(sfr::sp), dptr);
    if (dump)
        length += std::snprintf(text + length, sizeof text - length, " dptr1=%04x dps=%02x", cpu.dptr(1),
                                cpu.sfr(sfr::dps));
    return std::string(text, length) + " r=" + hex_bytes(r.data(), 8);
}

bool parse_hex(const std::string& s, unsigned& value)
{
    if (s.empty() || s.size() > 4) return false;
    char* end = nullptr;
    value = static_cast<unsigned>(std::strtoul(s.c_str(), &end, 16));
    return *end == 0;
}

// Read "key=hex" fields and "r=" with 8 bytes from `in` into `regs`.
bool parse_registers(std::istringstream& in, Registers& regs)
{
    std::string field;
    int seen = 0;
    while (in >> field) {
        auto eq = field.find('=');
        if (eq == std::string::npos) return false;
        std::string key = field.substr(0, eq);
        unsigned v = 0;
        if (!parse_hex(field.substr(eq + 1), v)) return false;
        if (key == "a") regs.a = static_cast<std::uint8_t>(v);
        else if (key == "b") regs.b = static_cast<std::uint8_t>(v);
        else if (key == "psw") regs.psw = static_cast<std::uint8_t>(v);
        else if (key == "sp") regs.sp = static_cast<std::uint8_t>(v);
        else if (key == "dptr") regs.dptr = static_cast<std::uint16_t>(v);
        else if (key == "dptr1") regs.dptr1 = static_cast<std::uint16_t>(v);
        else if (key == "dps") regs.dps = static_cast<std::uint8_t>(v);
        else if (key == "r") {
            regs.r[0] = static_cast<std::uint8_t>(v);
            for (int n = 1; n < 8; ++n) {
                std::string byte;
                if (!(in >> byte) || !parse_hex(byte, v)) return false;
                regs.r[n] = static_cast<std::uint8_t>(v);
            }
        } else return false;
        ++seen;
    }
    return seen >= 6;
}

} // namespace

void write_dump(std::ostream& out, RunTarget& target, const RunCounts& counts)
{
    Cpu8051& cpu = target.cpu();
    char pc[8];
    std::snprintf(pc, sizeof pc, "%04x", cpu.pc());
    out << "instructions " << counts.instructions << "\n"
        << "cycles " << counts.cycles << "\n"
        << "ticks " << counts.ticks << "\n"
        << "host_seconds " << counts.host_seconds << "\n"
        << "stop " << counts.stop << "\n"
        << "pc " << pc << "\n"
        << "regs " << register_text(target, cpu.dptr(0), true) << "\n";
    char head[16];
    for (int row = 0; row < 256; row += 16) {
        std::uint8_t bytes[16];
        for (int i = 0; i < 16; ++i) bytes[i] = cpu.iram(static_cast<std::uint8_t>(row + i));
        std::snprintf(head, sizeof head, "iram %02x ", row);
        out << head << hex_bytes(bytes, 16) << "\n";
    }
    for (int row = 0x80; row < 0x100; row += 16) {
        std::uint8_t bytes[16];
        for (int i = 0; i < 16; ++i) bytes[i] = target.peek_sfr(static_cast<std::uint8_t>(row + i));
        std::snprintf(head, sizeof head, "sfr %02x ", row);
        out << head << hex_bytes(bytes, 16) << "\n";
    }
}

std::optional<StateDump> parse_dump(const std::string& text)
{
    StateDump dump;
    std::istringstream lines(text);
    std::string line;
    int iram_rows = 0, sfr_rows = 0;
    bool have_regs = false, have_pc = false;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "instructions") in >> dump.counts.instructions;
        else if (key == "cycles") in >> dump.counts.cycles;
        else if (key == "ticks") in >> dump.counts.ticks;
        else if (key == "host_seconds") in >> dump.counts.host_seconds;
        else if (key == "stop") in >> dump.counts.stop;
        else if (key == "pc") {
            std::string v;
            unsigned pc;
            in >> v;
            if (!parse_hex(v, pc)) return std::nullopt;
            dump.regs.pc = static_cast<std::uint16_t>(pc);
            have_pc = true;
        } else if (key == "regs") {
            if (!parse_registers(in, dump.regs)) return std::nullopt;
            have_regs = true;
        } else if (key == "iram" || key == "sfr") {
            std::string v;
            unsigned row, byte;
            in >> v;
            if (!parse_hex(v, row)) return std::nullopt;
            for (unsigned i = 0; i < 16; ++i) {
                if (!(in >> v) || !parse_hex(v, byte)) return std::nullopt;
                if (key == "iram" && row + i < 256) dump.iram[row + i] = static_cast<std::uint8_t>(byte);
                else if (key == "sfr" && row >= 0x80 && row + i < 256) dump.sfr[row - 0x80 + i] = static_cast<std::uint8_t>(byte);
                else return std::nullopt;
            }
            ++(key == "iram" ? iram_rows : sfr_rows);
        }
    }
    if (!have_pc || !have_regs || iram_rows != 16 || sfr_rows != 8) return std::nullopt;
    return dump;
}

std::string trace_line(RunTarget& target, std::uint16_t pc)
{
    const std::uint8_t* memory = target.memory();
    int length = opcode_table[memory[pc]].bytes;
    std::uint8_t bytes[3];
    for (int i = 0; i < length; ++i) bytes[i] = memory[static_cast<std::uint16_t>(pc + i)];
    char text[96];
    std::snprintf(text, sizeof text, "%04x  %-8s  %-24s  ", pc, hex_bytes(bytes, length).c_str(),
                  disassemble(memory, pc).c_str());
    Cpu8051& cpu = target.cpu();
    return text + register_text(target, cpu.dptr(cpu.sfr(sfr::dps)), false);
}

std::string interrupt_line(std::uint16_t vector)
{
    char text[16];
    std::snprintf(text, sizeof text, "int %04x", vector);
    return text;
}

std::optional<Registers> parse_trace_line(const std::string& line)
{
    // "pppp  bb bb bb  mnemonic operands  a=.. ..."
    unsigned pc;
    if (line.size() < 6 || !parse_hex(line.substr(0, 4), pc) || line.compare(4, 2, "  ") != 0) return std::nullopt;
    auto at = line.find(" a=");
    if (at == std::string::npos) return std::nullopt;
    Registers regs;
    regs.pc = static_cast<std::uint16_t>(pc);
    std::istringstream in(line.substr(at + 1));
    if (!parse_registers(in, regs)) return std::nullopt;
    return regs;
}

} // namespace sim
