// sim51-run: run an 8051 image on the emulated core (or another run target)
// and print what it did. See README.md for the options and the output.
#include "sim/board/board_run_target.h"
#include "sim/core/sfr_map.h"
#include "sim/runner/halt_watch.h"
#include "sim/runner/image_loader.h"
#include "sim/runner/run_target.h"
#include "sim/runner/state_dump.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string image;
    std::string target = "core";
    int format = -1; // -1 by extension, 0 raw, 1 Intel HEX
    std::uint64_t cycles = 0, instructions = 0;
    std::vector<std::uint16_t> breakpoints;
    bool trace = false, movx_page_p2 = false, clock_doubled = false, until_halt = false;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: sim51-run [options] IMAGE\n"
                 "  --hex | --raw        image format (default: .hex/.ihx are Intel HEX, else raw at 0)\n"
                 "  --cycles N           stop after N machine cycles\n"
                 "  --instructions N     stop after N instructions\n"
                 "  --break ADDR         stop before the instruction at ADDR (hex; repeatable)\n"
                 "  --until-halt         stop at an instruction that jumps to itself\n"
                 "  --trace              one line per instruction\n"
                 "  --movx-page-p2       MOVX @Ri takes its high byte from P2 (standard 8051)\n"
                 "  --clock-doubled      2 ticks a machine cycle\n"
                 "  --target NAME        what to run on (default: core; board: the whole chip with\n"
                 "                       the emulated USB host attached, whose log follows the dump)\n"
                 "with no stop condition the run ends after 6000000 cycles (one emulated second)\n");
}

bool parse_number(const char* text, std::uint64_t& value, int base)
{
    char* end = nullptr;
    value = std::strtoull(text, &end, base);
    return *text && *end == 0;
}

bool parse_options(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&](std::uint64_t& v, int base) { return i + 1 < argc && parse_number(argv[++i], v, base); };
        std::uint64_t v = 0;
        if (arg == "--hex") o.format = 1;
        else if (arg == "--raw") o.format = 0;
        else if (arg == "--cycles") { if (!next(o.cycles, 10)) return false; }
        else if (arg == "--instructions") { if (!next(o.instructions, 10)) return false; }
        else if (arg == "--break") { if (!next(v, 16) || v > 0xFFFF) return false; o.breakpoints.push_back(static_cast<std::uint16_t>(v)); }
        else if (arg == "--until-halt") o.until_halt = true;
        else if (arg == "--trace") o.trace = true;
        else if (arg == "--movx-page-p2") o.movx_page_p2 = true;
        else if (arg == "--clock-doubled") o.clock_doubled = true;
        else if (arg == "--target") { if (i + 1 >= argc) return false; o.target = argv[++i]; }
        else if (!arg.empty() && arg[0] == '-') return false;
        else if (o.image.empty()) o.image = arg;
        else return false;
    }
    return !o.image.empty();
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse_options(argc, argv, o)) {
        usage();
        return 2;
    }
    auto target = o.target == "board" ? sim::make_board_run_target() : sim::make_run_target(o.target);
    if (!target) {
        std::fprintf(stderr, "sim51-run: unknown target %s\n", o.target.c_str());
        return 2;
    }
    bool hex = o.format < 0 ? sim::looks_like_intel_hex(o.image) : o.format == 1;
    sim::LoadResult loaded = sim::load_image(o.image, hex, target->memory());
    if (!loaded.ok) {
        std::fprintf(stderr, "sim51-run: %s\n", loaded.error.c_str());
        return 1;
    }
    sim::Cpu8051& cpu = target->cpu();
    if (o.movx_page_p2) cpu.set_movx_page_sfr(0xA0);
    cpu.set_clock_doubled(o.clock_doubled);
    for (std::uint16_t b : o.breakpoints) target->add_breakpoint(b);
    if (!o.cycles && !o.instructions && o.breakpoints.empty() && !o.until_halt) o.cycles = 6'000'000;

    const unsigned ticks_per_cycle = o.clock_doubled ? 2 : 4;
    const sim::Ticks start = cpu.scheduler().now();
    const sim::Ticks limit = o.cycles ? start + o.cycles * ticks_per_cycle : sim::never;
    const std::uint64_t budget = o.instructions ? o.instructions : sim::Cpu8051::no_instruction_limit;
    std::string stop;
    auto begin = std::chrono::steady_clock::now();
    std::uint64_t done = 0;
    // The trace goes one instruction at a time; otherwise in one run, which
    // the halt watch's stop points end where a halt is reached.
    std::optional<sim::HaltWatch> halt_watch;
    if (o.until_halt) halt_watch.emplace(cpu);
    const bool single = o.trace;
    while (stop.empty()) {
        if (o.until_halt && sim::halted_at(target->memory(), cpu.pc())) { stop = "halt"; break; }
        std::uint16_t pc = cpu.pc();
        std::uint64_t ran = target->run(limit, single ? 1 : budget - done);
        done += ran;
        if (o.trace) {
            std::uint16_t vector;
            if (target->take_interrupt_note(vector)) {
                std::cout << sim::interrupt_line(vector) << "\n";
                pc = vector;
            }
            if (ran) std::cout << sim::trace_line(*target, pc) << "\n";
        }
        if (target->at_breakpoint()) stop = "breakpoint";
        else if (done >= budget) stop = "instructions";
        else if (cpu.scheduler().now() >= limit) stop = "cycles";
        else if (ran == 0 && cpu.idle() && !cpu.at_stop_point()) stop = "idle"; // not a stale halt's stop
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    sim::RunCounts counts{cpu.instructions(), cpu.machine_cycles(), cpu.scheduler().now() - start, seconds, stop};
    sim::write_dump(std::cout, *target, counts);
    target->write_report(std::cout);
    return 0;
}
