// sim51-bench: how fast the core runs, in emulated machine cycles and
// instructions per host second, on the workloads in programs/, and how that
// compares with ucsim (s51) running the same programs for the same number of
// instructions in the same run (its start-up, measured with a 1-step run, is
// subtracted). Times are processor times (see thread_seconds), and each
// figure is the best of a few runs. Targets: 20 times ucsim's instruction rate, and 50 times the
// chip's real speed (6 million cycles a second), i.e. 300 million cycles a
// host second. The figures are printed, never judged: `--short` runs a
// fraction of the work so that CTest can check that the benchmark works.
#include "sim/bench/thread_seconds.h"
#include "sim/runner/bare_core_target.h"
#include "sim/runner/image_loader.h"
#include "sim/runner/shell_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace {

const std::string program_dir = BENCH_PROGRAM_DIR;
const std::string s51_path = S51_PATH;

// Processor time rather than wall time, so that other work on the machine
// counts less: this thread's (thread_seconds), and that of the finished
// child processes.
double children_seconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct CoreFigures {
    std::uint64_t instructions = 0, cycles = 0;
    double seconds = 0;
};

std::optional<CoreFigures> run_core(const std::string& image, std::uint64_t instructions)
{
    sim::BareCoreTarget target;
    sim::LoadResult loaded = sim::load_image(image, true, target.memory());
    if (!loaded.ok) {
        std::fprintf(stderr, "sim51-bench: %s\n", loaded.error.c_str());
        return std::nullopt;
    }
    double start = sim::thread_seconds();
    target.run(sim::never, instructions);
    CoreFigures f;
    f.seconds = sim::thread_seconds() - start;
    f.instructions = target.cpu().instructions();
    f.cycles = target.cpu().machine_cycles();
    return f;
}

// Processor seconds s51 takes to load `image` and step `steps` instructions.
std::optional<double> time_ucsim(const std::string& image, std::uint64_t steps)
{
    std::string script = program_dir + "/bench_" + std::to_string(steps) + ".cmd";
    {
        std::ofstream out(script);
        out << "file \"" << image << "\"\nstep " << steps << "\nquit\n";
    }
    double start = children_seconds();
    auto output = sim::run_command("timeout 300 " + s51_path + " -t 8052 -b -C " + script + " < /dev/null");
    double seconds = children_seconds() - start;
    if (!output) return std::nullopt;
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const std::uint64_t core_instructions = short_mode ? 20'000'000 : 200'000'000;
    const std::uint64_t ucsim_instructions = short_mode ? 200'000 : 3'000'000;
    // The best of a few runs: other work on the machine only ever slows one.
    const int core_runs = short_mode ? 1 : 3, ucsim_runs = short_mode ? 1 : 2;

    std::printf("%-8s %12s %12s %9s %10s %10s %9s %11s %8s\n", "workload", "instructions", "cycles", "host_s",
                "Minstr/s", "Mcycles/s", "realtime", "ucsim_Mi/s", "x_ucsim");
    bool ok = true;
    std::optional<double> ucsim_startup;
    for (const char* name : {"delay", "mixed"}) {
        std::string image = program_dir + "/" + name + ".ihx";
        std::optional<CoreFigures> core;
        for (int run = 0; run < core_runs; ++run) {
            auto figures = run_core(image, core_instructions);
            if (figures && (!core || figures->seconds < core->seconds)) core = figures;
        }
        if (!core) {
            ok = false;
            continue;
        }
        double instr_rate = core->instructions / core->seconds;
        double cycle_rate = core->cycles / core->seconds;
        double ucsim_rate = 0;
        if (!s51_path.empty()) {
            if (!ucsim_startup) ucsim_startup = time_ucsim(image, 1);
            for (int run = 0; run < ucsim_runs; ++run) {
                auto ucsim_seconds = time_ucsim(image, ucsim_instructions);
                if (ucsim_seconds && ucsim_startup && *ucsim_seconds > *ucsim_startup)
                    ucsim_rate = std::max(ucsim_rate, ucsim_instructions / (*ucsim_seconds - *ucsim_startup));
            }
        }
        std::printf("%-8s %12llu %12llu %9.3f %10.1f %10.1f %8.1fx", name,
                    static_cast<unsigned long long>(core->instructions), static_cast<unsigned long long>(core->cycles),
                    core->seconds, instr_rate / 1e6, cycle_rate / 1e6, cycle_rate / 6e6);
        if (ucsim_rate > 0) std::printf(" %11.2f %7.1fx\n", ucsim_rate / 1e6, instr_rate / ucsim_rate);
        else std::printf(" %11s %8s\n", "-", "-");
    }
    std::printf("targets: x_ucsim >= 20, Mcycles/s >= 300 (realtime >= 50x)%s\n",
                short_mode ? "; short run, figures are rough" : "");
    return ok ? 0 : 1;
}
