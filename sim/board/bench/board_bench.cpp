// The emulator's speed with the controller and the USB host attached: the
// bridge image, enumerated, run with the bus idle (the host polls EP1 IN and
// gets NAKs, SOF every frame) and with both interrupt endpoints busy (the host
// keeps an OUT report of 62 bytes pending on EP2, a loopback plug on the
// serial line at 57600 bps sends every byte back, and the IN reports carry
// them). Prints emulated time per host second for each, and the cost of a
// frame of the chip and the host alone (the 8051 held in reset, SOFs only).
// Times are processor times; each figure is the best of --runs runs, each on
// a board of its own.
//
// usage: board_bench [--seconds S] [--runs N] [--only frames|idle|busy]
//   (emulated seconds per run, default 10; runs per scenario, default 3;
//   --only runs one scenario, for a profiler)
#include "firmware_image.h"
#include "sim/bench/thread_seconds.h"
#include "sim/board/board.h"
#include "sim/line/loopback_plug.h"
#include "sim/usb/usb_ids.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace sim;

struct Bench {
    Scheduler scheduler;
    Board board{scheduler};
    usb::UsbHost host{scheduler};

    bool start()
    {
        host.set_log_interrupt_transfers(false);
        board.attach_host(host);
        board.load_image(firmware_image, std::size_t(firmware_image_length));
        board.release_reset();
        return board.run_until([&] { return host.enumerated() && host.device().vendor_id == usb_ids::bridge.vendor; },
                               5 * ticks_per_second);
    }
};

struct Figures {
    double emulated = 0, host = 0;
    std::uint64_t instructions = 0, frames = 0, in_bytes = 0, out_reports = 0;
};

Figures measure(Bench& b, double seconds, bool busy)
{
    Figures f;
    std::uint64_t in_bytes = 0, out_reports = 0;
    std::vector<std::uint8_t> report(64);
    report[1] = 62;
    for (int i = 0; i < 62; ++i) report[2 + i] = std::uint8_t('A' + i % 26);
    usb::UsbHost::TransferDone sent;
    sent = [&](usb::Result r, const std::uint8_t*, std::size_t) {
        if (r != usb::Result::ok) return;
        ++out_reports;
        b.host.interrupt_out(2, report.data(), report.size(), sent);
    };
    b.host.start_polling(1, [&](usb::Result r, const std::uint8_t* data, std::size_t length) {
        if (r == usb::Result::ok && length >= 2) in_bytes += data[1];
    });
    if (busy) b.host.interrupt_out(2, report.data(), report.size(), sent);

    std::uint64_t instructions = b.board.cpu().instructions();
    std::uint64_t frames = b.host.frames();
    double begin = thread_seconds();
    b.board.run_for(Ticks(seconds * ticks_per_second));
    f.host = thread_seconds() - begin;
    f.emulated = seconds;
    f.instructions = b.board.cpu().instructions() - instructions;
    f.frames = b.host.frames() - frames;
    f.in_bytes = in_bytes;
    f.out_reports = out_reports;
    b.host.stop_polling(1);
    return f;
}

void print(const char* name, const Figures& f)
{
    std::printf("%-28s %8.2f s emulated in %7.3f s: %7.1f x real time, %6.1f M instructions/s, %llu frames,"
                " %llu OUT reports, %llu bytes in IN reports\n",
                name, f.emulated, f.host, f.emulated / f.host, double(f.instructions) / f.host / 1e6,
                static_cast<unsigned long long>(f.frames), static_cast<unsigned long long>(f.out_reports),
                static_cast<unsigned long long>(f.in_bytes));
}

// One run of each scenario, on a board of its own; nothing when the bridge
// does not come up.
std::optional<Figures> run_frames(double seconds)
{
    Scheduler scheduler;
    Board board(scheduler);
    usb::UsbHost host(scheduler);
    board.attach_host(host);
    board.run_until([&] { return host.enumerated(); }, ticks_per_second);
    Figures f;
    std::uint64_t frames = host.frames();
    double begin = thread_seconds();
    board.run_for(Ticks(seconds * ticks_per_second));
    f.host = thread_seconds() - begin;
    f.emulated = seconds;
    f.frames = host.frames() - frames;
    return f;
}

std::optional<Figures> run_idle(double seconds)
{
    Bench idle;
    if (!idle.start()) {
        std::fprintf(stderr, "board_bench: the bridge did not enumerate\n%s", idle.host.log().c_str());
        return std::nullopt;
    }
    return measure(idle, seconds, false);
}

std::optional<Figures> run_busy(double seconds)
{
    Bench busy;
    if (!busy.start()) return std::nullopt;
    sim::LoopbackPlug plug(busy.board.serial().txd(), busy.board.serial().rxd());
    auto r = busy.host.control_sync({0x21, 0x09, 0x0300, 0, 5}, {0x00, 0xE1, 0x00, 0x00, 0x00}); // 57600 bps
    if (r.result != sim::usb::Result::ok) return std::nullopt;
    Figures f = measure(busy, seconds, true);
    if (f.in_bytes == 0 || f.out_reports == 0) return std::nullopt;
    return f;
}

// The fastest of `runs` runs.
std::optional<Figures> best_of(int runs, std::optional<Figures> (*run)(double), double seconds)
{
    std::optional<Figures> best;
    for (int i = 0; i < runs; ++i) {
        std::optional<Figures> f = run(seconds);
        if (!f) return std::nullopt;
        if (!best || f->host < best->host) best = f;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    int runs = 3;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: board_bench [--seconds S] [--runs N] [--only frames|idle|busy]\n");
            return 2;
        }
    }
    auto wanted = [&](const char* name) { return only.empty() || only == name; };
    if (wanted("frames")) {
        std::optional<Figures> f = best_of(runs, run_frames, seconds * 100);
        std::printf("%-28s %8.2f s emulated in %7.3f s: %7.1f x real time, %.0f ns a frame\n", "8051 held, frames only",
                    f->emulated, f->host, f->emulated / f->host, f->host * 1e9 / double(f->frames));
    }
    if (wanted("idle")) {
        std::optional<Figures> f = best_of(runs, run_idle, seconds);
        if (!f) return 1;
        print("bus idle", *f);
    }
    if (wanted("busy")) {
        std::optional<Figures> f = best_of(runs, run_busy, seconds);
        if (!f) {
            std::fprintf(stderr, "board_bench: no data went both ways\n");
            return 1;
        }
        print("both interrupt endpoints busy", *f);
    }
    return 0;
}
