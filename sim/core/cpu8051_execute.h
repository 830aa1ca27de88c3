// The instruction handlers of the 8051 core, one per opcode, generated from
// the opcode table: `execute<opcode>` reads its entry at compile time, so the
// operation, the operand kinds (registers decoded from the opcode's low bits),
// the operand byte positions and the cycle count all come from the table.
// Included only by cpu8051_burst.h, whose bursts inline all 256 into one
// threaded function.
#pragma once

#include "sim/core/cpu8051.h"
#include "sim/core/opcode_table.h"
#include "sim/core/sfr_map.h"


namespace sim {

// CY, AC and OV of an addition or subtraction from `carries` = a ^ v ^ result
// (the 9-bit result; a subtraction's wraps in unsigned arithmetic): bit i of
// it is the carry, or borrow, into bit i. CY is the one out of bit 7 (bit 8),
// AC the one into bit 4, and OV is set when the ones into and out of bit 7
// differ. As bit arithmetic, without a branch.
[[gnu::always_inline]] inline std::uint8_t arithmetic_flags(unsigned carries)
{
    static_assert(psw_cy == 0x80 && psw_ac == 0x40 && psw_ov == 0x04, "the shifts below place these bits");
    unsigned down = carries >> 1;
    return static_cast<std::uint8_t>((down & psw_cy) | (carries << 2 & psw_ac) | ((carries ^ down) >> 5 & psw_ov));
}

inline void Cpu8051::add(std::uint8_t v, bool carry_in)
{
    unsigned a = acc();
    unsigned sum = a + v + carry_in;
    psw() = static_cast<std::uint8_t>((psw() & ~(psw_cy | psw_ac | psw_ov)) | arithmetic_flags(a ^ v ^ sum));
    acc() = static_cast<std::uint8_t>(sum);
}

inline void Cpu8051::subb(std::uint8_t v)
{
    unsigned a = acc();
    unsigned diff = a - v - (cy() ? 1u : 0u);
    psw() = static_cast<std::uint8_t>((psw() & ~(psw_cy | psw_ac | psw_ov)) | arithmetic_flags(a ^ v ^ diff));
    acc() = static_cast<std::uint8_t>(diff);
}

template <Opd kind>
inline std::uint8_t Cpu8051::get(std::uint8_t opcode, std::uint8_t byte)
{
    if constexpr (kind == Opd::a) return acc();
    else if constexpr (kind == Opd::rn) return rn(opcode);
    else if constexpr (kind == Opd::ri) return at_ri(opcode);
    else if constexpr (kind == Opd::dir) return read_direct(byte);
    else if constexpr (kind == Opd::imm) return byte;
    else static_assert(kind == Opd::a, "operand kind has no byte value");
}

template <Opd kind>
inline void Cpu8051::put(std::uint8_t opcode, std::uint8_t byte, std::uint8_t value)
{
    if constexpr (kind == Opd::a) acc() = value;
    else if constexpr (kind == Opd::rn) rn(opcode) = value;
    else if constexpr (kind == Opd::ri) { std::uint8_t& m = at_ri(opcode); m = value; note_indirect_write(m); }
    else if constexpr (kind == Opd::dir) write_direct(byte, value);
    else static_assert(kind == Opd::a, "operand kind cannot be written");
}

// Whether an instruction may call the hooks or the write monitor, which see
// pc() as its address and the scheduler's time as its start: through a direct
// address or a bit (an SFR's), a write through @Ri, a push, MOVX or the
// undefined opcode. The others leave both to the run loop, which brings them
// up to date whenever anything else looks.
constexpr bool reaches_hooks(const Opcode& e)
{
    auto addresses_outside = [](Opd k) { return k == Opd::dir || k == Opd::bit || k == Opd::nbit || k == Opd::ri; };
    return addresses_outside(e.dst) || addresses_outside(e.src) || e.op == Op::movx || e.op == Op::undefined
           || e.op == Op::push || e.op == Op::acall || e.op == Op::lcall;
}

template <std::uint8_t opcode>
[[gnu::always_inline]] inline unsigned Cpu8051::execute(Cpu8051& c, const std::uint8_t* code, std::uint16_t& pc, Ticks now)
{
    constexpr Opcode e = opcode_table[opcode];
    const std::uint16_t at = pc;
    if constexpr (reaches_hooks(e)) { // what hooks see during the instruction
        c.pc_ = at;
        c.scheduler_.now_ = now;
    }
    std::uint8_t b1 = 0, b2 = 0;
    if constexpr (e.bytes >= 2) b1 = code[static_cast<std::uint16_t>(at + 1)];
    if constexpr (e.bytes >= 3) b2 = code[static_cast<std::uint16_t>(at + 2)];
    pc = static_cast<std::uint16_t>(at + e.bytes);
    auto relative_jump = [&pc](std::uint8_t rel) { pc = static_cast<std::uint16_t>(pc + static_cast<std::int8_t>(rel)); };
    constexpr Opd d = e.dst, s = e.src;
    // Which instruction byte (1 or 2) carries each operand.
    constexpr int dst_at = e.source_first ? 2 : 1;
    constexpr int src_at = e.source_first ? 1 : 1 + operand_bytes(d);
    constexpr int third_at = 1 + operand_bytes(d) + operand_bytes(s);
    const std::uint8_t db = dst_at == 1 ? b1 : b2;
    const std::uint8_t sb = src_at == 1 ? b1 : b2;
    const std::uint8_t tb = third_at == 1 ? b1 : b2;
    constexpr unsigned cycles = e.cycles;
    constexpr Op op = e.op;

    if constexpr (op == Op::nop) {
    } else if constexpr (op == Op::undefined) {
        c.hooks_.on_undefined_opcode(at);
    } else if constexpr (op == Op::ajmp || op == Op::acall) { // aaa1 0001 / aaa1 0001: 2 KiB page
        if constexpr (op == Op::acall) { c.push(static_cast<std::uint8_t>(pc)); c.push(static_cast<std::uint8_t>(pc >> 8)); }
        pc = static_cast<std::uint16_t>((pc & 0xF800) | (opcode >> 5) << 8 | b1);
    } else if constexpr (op == Op::ljmp || op == Op::lcall) {
        if constexpr (op == Op::lcall) { c.push(static_cast<std::uint8_t>(pc)); c.push(static_cast<std::uint8_t>(pc >> 8)); }
        pc = static_cast<std::uint16_t>(b1 << 8 | b2);
    } else if constexpr (op == Op::ret) {
        std::uint8_t high = c.pop();
        std::uint8_t low = c.pop();
        pc = static_cast<std::uint16_t>(high << 8 | low);
    } else if constexpr (op == Op::reti) {
        pc = c.reti();
    } else if constexpr (op == Op::rr) {
        c.acc() = static_cast<std::uint8_t>(c.acc() >> 1 | c.acc() << 7);
    } else if constexpr (op == Op::rl) {
        c.acc() = static_cast<std::uint8_t>(c.acc() << 1 | c.acc() >> 7);
    } else if constexpr (op == Op::rrc) {
        bool out = c.acc() & 1;
        c.acc() = static_cast<std::uint8_t>(c.acc() >> 1 | (c.cy() ? 0x80 : 0));
        c.set_cy(out);
    } else if constexpr (op == Op::rlc) {
        bool out = c.acc() & 0x80;
        c.acc() = static_cast<std::uint8_t>(c.acc() << 1 | (c.cy() ? 1 : 0));
        c.set_cy(out);
    } else if constexpr (op == Op::inc || op == Op::dec) {
        if constexpr (d == Opd::dptr) c.set_dptr_sel(static_cast<std::uint16_t>(c.dptr_sel() + 1));
        else c.put<d>(opcode, db, static_cast<std::uint8_t>(c.get<d>(opcode, db) + (op == Op::inc ? 1 : -1)));
    } else if constexpr (op == Op::jbc) {
        if (c.read_bit(b1)) { c.write_bit(b1, false); relative_jump(b2); }
    } else if constexpr (op == Op::jb) {
        if (c.read_bit(b1)) relative_jump(b2);
    } else if constexpr (op == Op::jnb) {
        if (!c.read_bit(b1)) relative_jump(b2);
    } else if constexpr (op == Op::add) {
        c.add(c.get<s>(opcode, sb), false);
    } else if constexpr (op == Op::addc) {
        c.add(c.get<s>(opcode, sb), c.cy());
    } else if constexpr (op == Op::subb) {
        c.subb(c.get<s>(opcode, sb));
    } else if constexpr (op == Op::jc) {
        if (c.cy()) relative_jump(b1);
    } else if constexpr (op == Op::jnc) {
        if (!c.cy()) relative_jump(b1);
    } else if constexpr (op == Op::jz) {
        if (c.acc() == 0) relative_jump(b1);
    } else if constexpr (op == Op::jnz) {
        if (c.acc() != 0) relative_jump(b1);
    } else if constexpr (op == Op::orl || op == Op::anl || op == Op::xrl) {
        if constexpr (d == Opd::c) {
            bool v = c.read_bit(b1);
            if constexpr (s == Opd::nbit) v = !v;
            c.set_cy(op == Op::orl ? (c.cy() || v) : (c.cy() && v));
        } else {
            std::uint8_t x = c.get<d>(opcode, db), y = c.get<s>(opcode, sb);
            c.put<d>(opcode, db, static_cast<std::uint8_t>(op == Op::orl ? (x | y) : op == Op::anl ? (x & y) : (x ^ y)));
        }
    } else if constexpr (op == Op::jmp) {
        pc = static_cast<std::uint16_t>(c.dptr_sel() + c.acc());
    } else if constexpr (op == Op::mov) {
        if constexpr (d == Opd::dptr) c.set_dptr_sel(static_cast<std::uint16_t>(b1 << 8 | b2));
        else if constexpr (d == Opd::c) c.set_cy(c.read_bit(b1));
        else if constexpr (d == Opd::bit) c.write_bit(b1, c.cy());
        else c.put<d>(opcode, db, c.get<s>(opcode, sb));
    } else if constexpr (op == Op::sjmp) {
        relative_jump(b1);
    } else if constexpr (op == Op::movc) {
        std::uint16_t base = s == Opd::at_a_pc ? pc : c.dptr_sel();
        c.acc() = code[static_cast<std::uint16_t>(base + c.acc())];
    } else if constexpr (op == Op::div) {
        std::uint8_t ov = psw_ov;
        if (c.b() != 0) {
            std::uint8_t q = static_cast<std::uint8_t>(c.acc() / c.b());
            c.b() = static_cast<std::uint8_t>(c.acc() % c.b());
            c.acc() = q;
            ov = 0;
        }
        c.psw() = static_cast<std::uint8_t>((c.psw() & ~(psw_cy | psw_ov)) | ov);
    } else if constexpr (op == Op::mul) {
        unsigned product = c.acc() * c.b();
        c.acc() = static_cast<std::uint8_t>(product);
        c.b() = static_cast<std::uint8_t>(product >> 8);
        c.psw() = static_cast<std::uint8_t>((c.psw() & ~(psw_cy | psw_ov)) | (product > 0xFF ? psw_ov : 0));
    } else if constexpr (op == Op::cpl || op == Op::clr || op == Op::setb) {
        if constexpr (d == Opd::a) c.acc() = op == Op::cpl ? static_cast<std::uint8_t>(~c.acc()) : 0;
        else if constexpr (d == Opd::c) c.set_cy(op == Op::cpl ? !c.cy() : op == Op::setb);
        else c.write_bit(b1, op == Op::cpl ? !c.read_bit(b1) : op == Op::setb);
    } else if constexpr (op == Op::cjne) {
        std::uint8_t x = c.get<d>(opcode, db), y = c.get<s>(opcode, sb);
        c.set_cy(x < y);
        if (x != y) relative_jump(tb);
    } else if constexpr (op == Op::push) {
        c.push(c.read_direct(b1));
    } else if constexpr (op == Op::pop) {
        std::uint8_t v = c.pop();
        c.write_direct(b1, v);
    } else if constexpr (op == Op::swap) {
        c.acc() = static_cast<std::uint8_t>(c.acc() << 4 | c.acc() >> 4);
    } else if constexpr (op == Op::xch) {
        std::uint8_t other = c.get<s>(opcode, sb);
        c.put<s>(opcode, sb, c.acc());
        c.acc() = other;
    } else if constexpr (op == Op::xchd) {
        std::uint8_t& m = c.at_ri(opcode);
        std::uint8_t a = c.acc();
        c.acc() = static_cast<std::uint8_t>((a & 0xF0) | (m & 0x0F));
        m = static_cast<std::uint8_t>((m & 0xF0) | (a & 0x0F));
        c.note_indirect_write(m);
    } else if constexpr (op == Op::da) {
        unsigned v = c.acc();
        bool carry = c.cy();
        if ((v & 0x0F) > 9 || (c.psw() & psw_ac)) {
            v += 0x06;
            if (v > 0xFF) { carry = true; v &= 0xFF; }
        }
        if ((v >> 4) > 9 || carry) {
            v += 0x60;
            if (v > 0xFF) carry = true;
        }
        c.acc() = static_cast<std::uint8_t>(v);
        c.set_cy(carry);
    } else if constexpr (op == Op::djnz) {
        std::uint8_t v = static_cast<std::uint8_t>(c.get<d>(opcode, db) - 1);
        c.put<d>(opcode, db, v);
        if (v != 0) relative_jump(d == Opd::dir ? b2 : b1);
    } else if constexpr (op == Op::movx) {
        // MOVX @Ri takes the high address byte from the page SFR (MPAGE here).
        auto ri_address = [&c] {
            std::uint8_t page = c.movx_page_sfr_ == sfr::mpage ? c.mpage() : c.read_sfr(c.movx_page_sfr_);
            return static_cast<std::uint16_t>(page << 8 | c.rn(opcode & 1));
        };
        if constexpr (d == Opd::a) c.acc() = c.xdata_read(s == Opd::at_dptr ? c.dptr_sel() : ri_address());
        else c.xdata_write(d == Opd::at_dptr ? c.dptr_sel() : ri_address(), c.acc());
        return cycles + (c.ckcon() & 7);
    } else {
        static_assert(op == Op::nop, "opcode without a handler");
    }
    return cycles;
}

} // namespace sim
