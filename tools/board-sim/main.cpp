// board-sim: the emulated board running the bridge firmware, on the emulated
// USB host with the HID virtual-COM-port driver model, its COM port served on
// a pseudo-terminal, in real time. Any terminal program (picocom, screen,
// minicom, a test) talks to the emulated bridge through that pty. (A real
// bridge is served the same way by bridge-pty.)
//
//   board-sim [--far-end loopback|pty|script:FILE|none] [--far-end-speed BPS]
//   board-sim --help
//
// The far end of the board's serial line (far_end_option.h): a loopback plug
// (default), a second pseudo-terminal that another program plays as the
// device, a scripted device (its script starts when a program first opens
// the COM port, so that a greeting reaches it: the closed port would drop
// it), or nothing; the device sides run at
// --far-end-speed, 9600 by default, and so does the bridge until a program
// sets another speed on the COM port. Once the bridge is on the bus and its
// port listed, board-sim prints
//   board-sim: COM port /dev/pts/N
// (and, for the pty far end, "board-sim: far end /dev/pts/M (B bps)"), then
// whenever the pty's speed has been passed to the bridge what the line runs
// at (line_report.h):
//   board-sim: speed B bps
//   board-sim: B bps is not in the bridge's table: the line runs at R bps
// and on standard error, once per burst, bytes lost at the far end or in the
// bridge, and a scripted device's first unexpected byte (script_report.h).
// It serves until SIGINT or SIGTERM, then prints "board-sim: stopped" and
// ends with 0.
#include "clock.h"
#include "emulated_system.h"
#include "far_end_option.h"
#include "line_report.h"
#include "pty_com_port.h"
#include "script_report.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

const char usage_line[] = "usage: board-sim %s\n"
                          "       board-sim --help\n";

[[noreturn]] void usage(const std::string& problem)
{
    std::fprintf(stderr, "board-sim: %s\n", problem.c_str());
    std::fprintf(stderr, usage_line, far_end::far_end_usage);
    std::exit(2);
}

[[noreturn]] void help()
{
    std::printf(usage_line, far_end::far_end_usage);
    std::printf(
        "\n"
        "Runs the emulated USB-to-serial bridge (the bridge firmware on the emulated\n"
        "board, behind the HID virtual-COM-port driver model) in real time and serves\n"
        "its COM port on a pseudo-terminal: open the path it prints with any terminal\n"
        "program. The speed set on that terminal (termios, also custom speeds) goes to\n"
        "the bridge; board-sim prints the speed the line then runs at. The bridge\n"
        "starts at the far end's speed.\n"
        "\n"
        "%s"
        "  --help                 this text\n"
        "\n"
        "Bytes lost at the far end or in the bridge are told on standard error.\n"
        "A real bridge is served on a pseudo-terminal by bridge-pty.\n"
        "SIGINT or SIGTERM stops it.\n",
        far_end::far_end_help);
    std::exit(0);
}

far_end::FarEndChoice parse(int argc, char** argv)
{
    far_end::FarEndChoice far_end;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            help();
        if (arg == "--real-bridge" || arg == "--download")
            usage("unknown option " + arg + " (a real bridge is served by bridge-pty)");
        if (!far_end::is_far_end_option(arg))
            usage("unknown option " + arg);
        if (i + 1 >= argc)
            usage("missing value after " + arg);
        try {
            far_end::take_far_end_option(arg, argv[++i], far_end);
        } catch (const std::invalid_argument& error) {
            usage(error.what());
        }
    }
    return far_end;
}

}  // namespace

int main(int argc, char** argv)
{
    far_end::FarEndChoice far_end = parse(argc, argv);
    drivers::EmulatedSystem::Options options;
    options.board = drivers::EmulatedSystem::BoardFixture::bridge;
    options.far_end = far_end.kind;
    options.far_end_speed = far_end.speed;
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        auto system = std::make_shared<drivers::EmulatedSystem>(options);
        std::optional<far_end::ScriptReport> script_report;
        if (system->scripted())
            script_report.emplace(far_end.script);
        bool script_started = false;
        if (!system->settle()) {
            std::fprintf(stderr, "board-sim: the bridge did not come up on the emulated bus\n");
            return 1;
        }
        pty_port::PtyComPort server(*system->hid_driver().port(), options.far_end_speed);
        std::printf("board-sim: COM port %s\n", server.device_path().c_str());
        if (system->pty())
            std::printf("board-sim: far end %s (%u bps)\n", system->pty()->device_path().c_str(),
                        (unsigned)options.far_end_speed);
        std::fflush(stdout);
        platform::PacedClock clock(std::make_unique<drivers::BoardClock>(system));
        const sim::Timer2& timer = system->board().serial().timer2();
        board_sim::LossReport losses;
        std::uint32_t speed_told = 0;
        while (!stop_requested) {
            server.poll();
            if (sim::ScriptedDevice* device = system->scripted(); device && !script_started && server.opened()) {
                for (const far_end::ScriptStep& step : far_end.script)
                    device->expect(step.expected, step.answer);
                script_started = true;
            }
            if (server.speed() != speed_told) {
                speed_told = server.speed();
                std::string report = board_sim::speed_report(speed_told, board_sim::line_speed(timer));
                std::printf("board-sim: %s\n", report.c_str());
                std::fflush(stdout);
            }
            std::uint64_t far_end_lost = system->pty() ? system->pty()->dropped() : 0;
            if (auto lost = losses.update(far_end_lost, system->board().serial().overruns(), clock.now()))
                std::fprintf(stderr, "board-sim: %s\n", lost->c_str());
            if (script_report)
                if (auto told = script_report->update(*system->scripted()))
                    std::fprintf(stderr, "board-sim: %s\n", told->c_str());
            clock.advance(std::chrono::milliseconds(1));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "board-sim: %s\n", error.what());
        return 1;
    }
    std::printf("board-sim: stopped\n");
    return 0;
}
