// The 8051 opcode table: one entry per opcode with its operation, operands,
// length and machine cycles on the chip's 4-clock core.
//
// This table is the single source for decoding (the core instantiates one
// handler per opcode from its entry), for timing (a handler returns the
// entry's cycles, plus the CKCON stretch for MOVX) and for the disassembler,
// so the three cannot disagree. Operand bytes follow the opcode in the order
// the operands are written, except MOV direct,direct (0x85), whose encoding
// puts the source byte first (`source_first`).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sim {

enum class Op : std::uint8_t {
    nop, ajmp, ljmp, rr, inc, jbc, acall, lcall, rrc, dec, jb, ret, rl, add,
    jnb, reti, rlc, addc, jc, orl, jnc, anl, jz, xrl, jnz, jmp, mov, sjmp,
    movc, div, subb, mul, undefined, cpl, cjne, push, clr, swap, xch, pop,
    setb, da, djnz, xchd, movx,
};

// Operand kinds. Kinds with an operand byte: dir, imm, bit, nbit, rel,
// addr11 (one byte each), imm16 and addr16 (two, high first).
enum class Opd : std::uint8_t {
    none, a, ab, c, dptr, rn, ri, dir, imm, imm16, bit, nbit, rel, addr11,
    addr16, at_dptr, at_a_dptr, at_a_pc,
};

struct Opcode {
    Op op = Op::undefined;
    Opd dst = Opd::none;   // first operand as written
    Opd src = Opd::none;   // second
    Opd third = Opd::none; // third (the rel of CJNE)
    std::uint8_t bytes = 1;
    std::uint8_t cycles = 1; // machine cycles; MOVX adds the CKCON stretch
    bool source_first = false;
};

// Number of instruction bytes an operand of kind `k` takes.
constexpr int operand_bytes(Opd k)
{
    switch (k) {
    case Opd::dir: case Opd::imm: case Opd::bit: case Opd::nbit:
    case Opd::rel: case Opd::addr11: return 1;
    case Opd::imm16: case Opd::addr16: return 2;
    default: return 0;
    }
}

// The assembler name of `op` ("db 0xa5" for the undefined opcode).
std::string_view mnemonic(Op op);

namespace detail {

constexpr std::array<Opcode, 256> make_opcode_table()
{
    std::array<Opcode, 256> t{};
    // Fill an opcode and compute its length from its operands.
    auto set = [&t](int code, Op op, Opd d, Opd s, Opd th, int cycles) {
        Opcode e;
        e.op = op; e.dst = d; e.src = s; e.third = th;
        e.bytes = static_cast<std::uint8_t>(1 + operand_bytes(d) + operand_bytes(s) + operand_bytes(th));
        e.cycles = static_cast<std::uint8_t>(cycles);
        t[code] = e;
    };
    using enum Opd;
    constexpr Opd N = none;
    // The x4..xF columns of the arithmetic/logic rows: A with #imm, direct,
    // @R0, @R1, R0..R7.
    auto alu_row = [&set](int row, Op op) {
        set(row | 0x4, op, a, imm, N, 2);
        set(row | 0x5, op, a, dir, N, 2);
        set(row | 0x6, op, a, ri, N, 1);
        set(row | 0x7, op, a, ri, N, 1);
        for (int n = 0; n < 8; ++n) set(row | 0x8 | n, op, a, rn, N, 1);
    };
    // AJMP/ACALL live in column 1 of every row.
    for (int row = 0; row < 16; ++row)
        set(row << 4 | 0x1, row & 1 ? Op::acall : Op::ajmp, addr11, N, N, 3);

    set(0x00, Op::nop, N, N, N, 1);
    set(0x02, Op::ljmp, addr16, N, N, 4);
    set(0x03, Op::rr, a, N, N, 1);
    set(0x04, Op::inc, a, N, N, 1);
    set(0x05, Op::inc, dir, N, N, 2);
    set(0x06, Op::inc, ri, N, N, 1);
    set(0x07, Op::inc, ri, N, N, 1);
    for (int n = 0; n < 8; ++n) set(0x08 | n, Op::inc, rn, N, N, 1);

    set(0x10, Op::jbc, bit, rel, N, 4);
    set(0x12, Op::lcall, addr16, N, N, 4);
    set(0x13, Op::rrc, a, N, N, 1);
    set(0x14, Op::dec, a, N, N, 1);
    set(0x15, Op::dec, dir, N, N, 2);
    set(0x16, Op::dec, ri, N, N, 1);
    set(0x17, Op::dec, ri, N, N, 1);
    for (int n = 0; n < 8; ++n) set(0x18 | n, Op::dec, rn, N, N, 1);

    set(0x20, Op::jb, bit, rel, N, 4);
    set(0x22, Op::ret, N, N, N, 4);
    set(0x23, Op::rl, a, N, N, 1);
    alu_row(0x20, Op::add);

    set(0x30, Op::jnb, bit, rel, N, 4);
    set(0x32, Op::reti, N, N, N, 4);
    set(0x33, Op::rlc, a, N, N, 1);
    alu_row(0x30, Op::addc);

    // ORL, ANL, XRL share their rows' layout.
    const Op logic[3] = {Op::orl, Op::anl, Op::xrl};
    const Op branch[3] = {Op::jc, Op::jnc, Op::jz};
    for (int i = 0; i < 3; ++i) {
        int row = 0x40 + 0x10 * i;
        set(row | 0x0, branch[i], rel, N, N, 3);
        set(row | 0x2, logic[i], dir, a, N, 2);
        set(row | 0x3, logic[i], dir, imm, N, 3);
        alu_row(row, logic[i]);
    }

    set(0x70, Op::jnz, rel, N, N, 3);
    set(0x72, Op::orl, c, bit, N, 2);
    set(0x73, Op::jmp, at_a_dptr, N, N, 3);
    set(0x74, Op::mov, a, imm, N, 2);
    set(0x75, Op::mov, dir, imm, N, 3);
    set(0x76, Op::mov, ri, imm, N, 2);
    set(0x77, Op::mov, ri, imm, N, 2);
    for (int n = 0; n < 8; ++n) set(0x78 | n, Op::mov, rn, imm, N, 2);

    set(0x80, Op::sjmp, rel, N, N, 3);
    set(0x82, Op::anl, c, bit, N, 2);
    set(0x83, Op::movc, a, at_a_pc, N, 3);
    set(0x84, Op::div, ab, N, N, 5);
    set(0x85, Op::mov, dir, dir, N, 3);
    t[0x85].source_first = true;
    set(0x86, Op::mov, dir, ri, N, 2);
    set(0x87, Op::mov, dir, ri, N, 2);
    for (int n = 0; n < 8; ++n) set(0x88 | n, Op::mov, dir, rn, N, 2);

    set(0x90, Op::mov, dptr, imm16, N, 3);
    set(0x92, Op::mov, bit, c, N, 2);
    set(0x93, Op::movc, a, at_a_dptr, N, 3);
    alu_row(0x90, Op::subb);

    set(0xA0, Op::orl, c, nbit, N, 2);
    set(0xA2, Op::mov, c, bit, N, 2);
    set(0xA3, Op::inc, dptr, N, N, 3);
    set(0xA4, Op::mul, ab, N, N, 5);
    set(0xA5, Op::undefined, N, N, N, 1); // no instruction: runs as a 1-cycle NOP
    set(0xA6, Op::mov, ri, dir, N, 2);
    set(0xA7, Op::mov, ri, dir, N, 2);
    for (int n = 0; n < 8; ++n) set(0xA8 | n, Op::mov, rn, dir, N, 2);

    set(0xB0, Op::anl, c, nbit, N, 2);
    set(0xB2, Op::cpl, bit, N, N, 2);
    set(0xB3, Op::cpl, c, N, N, 1);
    set(0xB4, Op::cjne, a, imm, rel, 4);
    set(0xB5, Op::cjne, a, dir, rel, 4);
    set(0xB6, Op::cjne, ri, imm, rel, 4);
    set(0xB7, Op::cjne, ri, imm, rel, 4);
    for (int n = 0; n < 8; ++n) set(0xB8 | n, Op::cjne, rn, imm, rel, 4);

    set(0xC0, Op::push, dir, N, N, 2);
    set(0xC2, Op::clr, bit, N, N, 2);
    set(0xC3, Op::clr, c, N, N, 1);
    set(0xC4, Op::swap, a, N, N, 1);
    set(0xC5, Op::xch, a, dir, N, 2);
    set(0xC6, Op::xch, a, ri, N, 1);
    set(0xC7, Op::xch, a, ri, N, 1);
    for (int n = 0; n < 8; ++n) set(0xC8 | n, Op::xch, a, rn, N, 1);

    set(0xD0, Op::pop, dir, N, N, 2);
    set(0xD2, Op::setb, bit, N, N, 2);
    set(0xD3, Op::setb, c, N, N, 1);
    set(0xD4, Op::da, a, N, N, 1);
    set(0xD5, Op::djnz, dir, rel, N, 4);
    set(0xD6, Op::xchd, a, ri, N, 1);
    set(0xD7, Op::xchd, a, ri, N, 1);
    for (int n = 0; n < 8; ++n) set(0xD8 | n, Op::djnz, rn, rel, N, 3);

    set(0xE0, Op::movx, a, at_dptr, N, 2);
    set(0xE2, Op::movx, a, ri, N, 2);
    set(0xE3, Op::movx, a, ri, N, 2);
    set(0xE4, Op::clr, a, N, N, 1);
    set(0xE5, Op::mov, a, dir, N, 2);
    set(0xE6, Op::mov, a, ri, N, 1);
    set(0xE7, Op::mov, a, ri, N, 1);
    for (int n = 0; n < 8; ++n) set(0xE8 | n, Op::mov, a, rn, N, 1);

    set(0xF0, Op::movx, at_dptr, a, N, 2);
    set(0xF2, Op::movx, ri, a, N, 2);
    set(0xF3, Op::movx, ri, a, N, 2);
    set(0xF4, Op::cpl, a, N, N, 1);
    set(0xF5, Op::mov, dir, a, N, 2);
    set(0xF6, Op::mov, ri, a, N, 1);
    set(0xF7, Op::mov, ri, a, N, 1);
    for (int n = 0; n < 8; ++n) set(0xF8 | n, Op::mov, rn, a, N, 1);
    return t;
}

} // namespace detail

inline constexpr std::array<Opcode, 256> opcode_table = detail::make_opcode_table();

} // namespace sim
