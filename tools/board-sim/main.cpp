// board-sim: the emulated board running the bridge firmware, on the emulated
// USB host with the HID virtual-COM-port driver model, its COM port served on
// a pseudo-terminal, in real time. Any terminal program (picocom, screen,
// minicom, a test) talks to the emulated bridge through that pty.
//
//   board-sim [--far-end loopback|pty|script:FILE|none] [--far-end-speed BPS]
//   board-sim --real-bridge auto|/dev/hidrawN [--download]
//   board-sim --help
//
// The second form serves a real board instead (real_bridge.h).
//
// The far end of the board's serial line: a loopback plug (default), a
// second pseudo-terminal that another program plays as the device, a
// scripted device whose steps FILE gives (device_script.h), or nothing; the
// device sides run at --far-end-speed, 9600 by default, and so does the
// bridge until a program sets another speed on the COM port. Once the bridge
// is on the bus and its port listed, board-sim prints
//   board-sim: COM port /dev/pts/N
// (and, for the pty far end, "board-sim: far end /dev/pts/M (B bps)"), then
// whenever the pty's speed has been passed to the bridge what the line runs
// at (line_report.h):
//   board-sim: speed B bps
//   board-sim: B bps is not in the bridge's table: the line runs at R bps
// and on standard error, once per burst, bytes lost at the far end or in the
// bridge. It serves until SIGINT or SIGTERM, then prints "board-sim: stopped"
// and ends with 0.
#include "emulated_system.h"
#include "far_end_option.h"
#include "line_report.h"
#include "pty_com_port.h"
#include "real_bridge.h"
#include "world.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

const char usage_line[] = "usage: board-sim [--far-end loopback|pty|script:FILE|none] [--far-end-speed BPS]\n"
                          "       board-sim --real-bridge auto|/dev/hidrawN [--download]\n";

[[noreturn]] void usage(const char* problem)
{
    std::fprintf(stderr, "board-sim: %s\n%s", problem, usage_line);
    std::exit(2);
}

[[noreturn]] void help()
{
    std::printf("%s", usage_line);
    std::printf(
        "\n"
        "Runs the emulated USB-to-serial bridge (the bridge firmware on the emulated\n"
        "board, behind the HID virtual-COM-port driver model) in real time and serves\n"
        "its COM port on a pseudo-terminal: open the path it prints with any terminal\n"
        "program. The speed set on that terminal (termios, also custom speeds) goes to\n"
        "the bridge; board-sim prints the speed the line then runs at.\n"
        "\n"
        "  --far-end loopback     a plug wiring the board's TXD to its RXD (default)\n"
        "  --far-end pty          a second pseudo-terminal that plays the device\n"
        "  --far-end script:FILE  a device answering lines as FILE says (\"sent => answer\")\n"
        "  --far-end none         nothing on the line\n"
        "  --far-end-speed BPS    the device's speed, and the bridge's until a program\n"
        "                         sets one (default 9600)\n"
        "  --help                 this text\n"
        "\n"
        "  --real-bridge auto|/dev/hidrawN   serve a real bridge's hidraw node instead\n"
        "                         (auto: the first one plugged in; waits for it, and\n"
        "                         again when it is unplugged)\n"
        "  --download             with --real-bridge: give a blank board the firmware first\n"
        "\n"
        "Bytes lost at the far end or in the bridge are told on standard error.\n"
        "SIGINT or SIGTERM stops it.\n");
    std::exit(0);
}

drivers::EmulatedSystem::Options parse(int argc, char** argv, std::vector<board_sim::ScriptStep>& script)
{
    drivers::EmulatedSystem::Options options;
    options.board = drivers::EmulatedSystem::BoardFixture::bridge;
    board_sim::FarEndChoice far_end;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            help();
        if (i + 1 >= argc)
            usage(("missing value after " + arg).c_str());
        std::string value = argv[++i];
        try {
            if (!board_sim::take_far_end_option(arg, value, far_end))
                usage(("unknown option " + arg).c_str());
        } catch (const std::invalid_argument& error) {
            usage(error.what());
        }
    }
    options.far_end = far_end.kind;
    options.far_end_speed = far_end.speed;
    script = std::move(far_end.script);
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    if (board_sim::wants_real_bridge(argc, argv))
        return board_sim::real_bridge_main(argc, argv);
    std::vector<board_sim::ScriptStep> script;
    drivers::EmulatedSystem::Options options = parse(argc, argv, script);
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        auto system = std::make_shared<drivers::EmulatedSystem>(options);
        for (const board_sim::ScriptStep& step : script)
            system->scripted()->expect(step.expected, step.answer);
        if (!system->settle()) {
            std::fprintf(stderr, "board-sim: the bridge did not come up on the emulated bus\n");
            return 1;
        }
        board_sim::PtyComPort server(*system->hid_driver().port(), options.far_end_speed);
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
            if (server.speed() != speed_told) {
                speed_told = server.speed();
                std::string report = board_sim::speed_report(speed_told, board_sim::line_speed(timer));
                std::printf("board-sim: %s\n", report.c_str());
                std::fflush(stdout);
            }
            std::uint64_t far_end_lost = system->pty() ? system->pty()->dropped() : 0;
            if (auto lost = losses.update(far_end_lost, system->board().serial().overruns(), clock.now()))
                std::fprintf(stderr, "board-sim: %s\n", lost->c_str());
            clock.advance(std::chrono::milliseconds(1));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "board-sim: %s\n", error.what());
        return 1;
    }
    std::printf("board-sim: stopped\n");
    return 0;
}
