#include "sim/core/disassembler.h"

#include "sim/core/opcode_table.h"

#include <cstdio>

namespace sim {

namespace {

std::string hex(unsigned value, int digits)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string bit_name(std::uint8_t bit)
{
    unsigned byte = bit < 0x80 ? 0x20 + (bit >> 3) : bit & 0xF8;
    return hex(byte, 2) + "." + std::to_string(bit & 7);
}

} // namespace

std::string disassemble(const std::uint8_t* code, std::uint16_t pc)
{
    const std::uint8_t opcode = code[pc];
    const Opcode& e = opcode_table[opcode];
    const std::uint16_t next = static_cast<std::uint16_t>(pc + e.bytes);
    auto byte_at = [&](int i) { return code[static_cast<std::uint16_t>(pc + i)]; };
    int position = 1;
    auto text_of = [&](Opd kind, int at) -> std::string {
        switch (kind) {
        case Opd::none: return {};
        case Opd::a: return "a";
        case Opd::ab: return "ab";
        case Opd::c: return "c";
        case Opd::dptr: return "dptr";
        case Opd::rn: return "r" + std::to_string(opcode & 7);
        case Opd::ri: return "@r" + std::to_string(opcode & 1);
        case Opd::dir: return hex(byte_at(at), 2);
        case Opd::imm: return "#" + hex(byte_at(at), 2);
        case Opd::imm16: return "#" + hex(byte_at(at) << 8 | byte_at(at + 1), 4);
        case Opd::bit: return bit_name(byte_at(at));
        case Opd::nbit: return "/" + bit_name(byte_at(at));
        case Opd::rel: return hex(static_cast<std::uint16_t>(next + static_cast<std::int8_t>(byte_at(at))), 4);
        case Opd::addr11: return hex((next & 0xF800) | (opcode >> 5) << 8 | byte_at(at), 4);
        case Opd::addr16: return hex(byte_at(at) << 8 | byte_at(at + 1), 4);
        case Opd::at_dptr: return "@dptr";
        case Opd::at_a_dptr: return "@a+dptr";
        case Opd::at_a_pc: return "@a+pc";
        }
        return {};
    };
    // Operand byte positions: in written order, except MOV direct,direct.
    int dst_at = position, src_at = position + operand_bytes(e.dst);
    int third_at = src_at + operand_bytes(e.src);
    if (e.source_first) std::swap(dst_at, src_at);
    std::string text(mnemonic(e.op));
    const Opd kinds[3] = {e.dst, e.src, e.third};
    const int places[3] = {dst_at, src_at, third_at};
    for (int i = 0; i < 3 && kinds[i] != Opd::none; ++i) {
        text += i == 0 ? " " : ",";
        text += text_of(kinds[i], places[i]);
    }
    return text;
}

} // namespace sim
