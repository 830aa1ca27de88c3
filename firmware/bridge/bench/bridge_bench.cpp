// bridge-bench: how the bridge firmware keeps up, measured on the real image
// in the emulated board with the emulated USB host polling at 1 ms.
//
// 1. The longest pass of the main loop, in machine cycles from one entry of
//    bridge_poll to the next, in the worst case the host can cause: at 57600
//    bps the far end sends without pause, the host leaves IN reports
//    uncollected until rx_ring is full and the UART overruns, then collects
//    again while it starts sending OUT reports without pause (the first land
//    in an empty tx_ring, so a pass may copy a full IN and a full OUT report;
//    later ones wait, full, for room). Against the character time: one
//    received byte is all the UART holds, so a pass longer than 10 bit times
//    loses bytes.
// 2. For every speed of the table, a full-duplex loopback (a loopback plug at
//    the far end) of 64 KiB of random bytes: written to the host's client at
//    once, sent in OUT reports, looped back, collected from IN reports.
//    Delivered bytes per second against the line's byte rate, and bytes lost
//    or reordered.
//
// 3. A control-request storm at 57600 bps: both directions saturated (the
//    far end and the host's client send without pause) while the host issues
//    a control request every 1-3 ms (string descriptors, the report
//    descriptor, GET_REPORT, SET_REPORT of the same speed) for 10 s of
//    emulated time. Bytes lost each way, the longest time between two entries
//    of uart_service (the pass's looks and those inside the endpoint-0
//    waits) against the character time, and the rate delivered each way.
//
// Figures are printed, never judged. `--short` runs a small fraction (for
// CTest); `--bytes N` sets the loopback size.
#include "bridge_world.h"
#include "sim/line/loopback_plug.h"
#include "sim/line/scripted_device.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using bridge_test::BridgeWorld;
using Bytes = std::vector<std::uint8_t>;
using sim::Ticks;

Bytes random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    return bytes;
}

// 10 bits of 8 N machine cycles (a bit is 32 N ticks of 24 MHz).
std::uint64_t character_cycles(std::uint16_t reload) { return 10 * 8 * (0x10000u - reload); }

bool start(BridgeWorld& world, std::uint32_t speed)
{
    if (!world.start()) {
        std::fprintf(stderr, "bridge-bench: the bridge did not enumerate\n");
        return false;
    }
    if (world.client.set_speed(speed) != sim::usb::Result::ok) {
        std::fprintf(stderr, "bridge-bench: SET_REPORT failed\n");
        return false;
    }
    world.run_ms(6);   // Timer 2's first rollover, counting up from 0 after reset
    return true;
}

struct PassFigures {
    std::uint64_t longest = 0;
    std::uint64_t passes = 0;
    std::uint64_t total = 0;
    Ticks longest_at = 0;
};

int worst_case_pass(bool short_run)
{
    BridgeWorld world;
    if (!start(world, 57600)) return 1;
    sim::SerialPort0& uart = world.board.serial();
    const std::uint16_t reload = uart.timer2().reload();
    const Ticks backlog_ms = short_run ? 200 : 300, collect_ms = short_run ? 200 : 1000;
    sim::ScriptedDevice far(world.scheduler, uart.txd(), uart.rxd(), 57600);
    far.send(random_bytes((backlog_ms + collect_ms) * 6 + 1000, 1));   // more than the line carries meanwhile

    PassFigures backlog, collect;
    PassFigures* phase = &backlog;
    std::uint64_t last_entry = 0;
    // Once rx_ring has room again, losses are the firmware's, not the host's.
    bool room = false;
    std::uint64_t overruns_at_room = 0;
    world.on_poll([&] {
        std::uint64_t now = world.board.cpu().machine_cycles();
        if (last_entry) {
            std::uint64_t pass = now - last_entry;
            ++phase->passes;
            phase->total += pass;
            if (pass > phase->longest) { phase->longest = pass; phase->longest_at = world.scheduler.now(); }
        }
        last_entry = now;
        if (phase == &collect && !room && world.ring_count("rx") < 1000 && !(uart.scon0() & sim::SerialPort0::RI)) {
            room = true;
            overruns_at_room = uart.overruns();
            uart.reset_longest_ri_wait();
        }
    });
    world.run_ms(backlog_ms);
    std::uint64_t overruns_backlog = uart.overruns();
    unsigned rx_backlog = world.ring_count("rx");
    phase = &collect;
    world.client.start_receiving();
    world.client.write(random_bytes(collect_ms * 6 + 4000, 2));
    world.run_ms(collect_ms);

    const std::uint64_t limit = character_cycles(reload);
    const std::uint64_t ri_wait = uart.longest_ri_wait() / 4;   // ticks to machine cycles
    auto mean = [](const PassFigures& f) { return (unsigned long long)(f.passes ? f.total / f.passes : 0); };
    std::printf("Main-loop pass at 57600 bps (chip: %.0f bps), worst case the host can cause\n",
                750000.0 / (0x10000 - reload));
    std::printf("  character time (10 bits)                %6llu machine cycles\n", (unsigned long long)limit);
    std::printf("  host not collecting, %4llu ms:  longest pass %6llu cycles, mean %llu over %llu passes; rx_ring %u, "
                "%llu bytes lost in the UART (the host's doing)\n",
                (unsigned long long)backlog_ms, (unsigned long long)backlog.longest, mean(backlog),
                (unsigned long long)backlog.passes, rx_backlog, (unsigned long long)overruns_backlog);
    std::printf("  collecting + OUT reports, %4llu ms: longest pass %6llu cycles (%.1f %% of a character, at %.3f ms), "
                "mean %llu over %llu passes\n",
                (unsigned long long)collect_ms, (unsigned long long)collect.longest, 100.0 * collect.longest / limit,
                collect.longest_at / double(sim::ticks_per_ms), mean(collect), (unsigned long long)collect.passes);
    std::printf("  once rx_ring had room: longest wait of a byte in SBUF0 %llu cycles (%.1f %% of a character), "
                "%llu bytes lost in the UART\n\n",
                (unsigned long long)ri_wait, 100.0 * ri_wait / limit,
                room ? (unsigned long long)(uart.overruns() - overruns_at_room) : 0ull);
    std::fflush(stdout);
    return 0;
}

struct LoopbackFigures {
    std::size_t received = 0, in_order = 0;
    double seconds = 0;
    double host_seconds = 0;
};

// Match `got` against `sent` in order: bytes found in order count, the rest
// (garbage or out of order) do not; what `sent` has beyond them was lost.
std::size_t in_order_matches(const Bytes& sent, const Bytes& got)
{
    std::size_t matched = 0, at = 0;
    for (std::uint8_t b : got) {
        std::size_t look = at;
        while (look < sent.size() && look < at + 64 && sent[look] != b) ++look;
        if (look < sent.size() && sent[look] == b) { ++matched; at = look + 1; }
    }
    return matched;
}

bool loopback(std::uint32_t speed, std::size_t bytes, LoopbackFigures& f, std::uint16_t& reload)
{
    BridgeWorld world;
    sim::LoopbackPlug plug(world.board.serial().txd(), world.board.serial().rxd());
    if (!start(world, speed)) return false;
    reload = world.board.serial().timer2().reload();
    world.client.start_receiving();
    Bytes sent = random_bytes(bytes, speed);
    Bytes got;
    got.reserve(bytes);
    auto host_start = std::chrono::steady_clock::now();
    Ticks started = world.scheduler.now(), last_byte = started;
    world.client.write(sent);
    // Give up when nothing has come for 50 character times (or 100 ms).
    const Ticks quiet = std::max<Ticks>(100 * sim::ticks_per_ms, 50 * 10 * 32 * Ticks(0x10000 - reload));
    while (got.size() < bytes && world.scheduler.now() - last_byte < quiet) {
        world.run_ms(1);
        if (world.client.available()) {
            Bytes more = world.client.read();
            got.insert(got.end(), more.begin(), more.end());
            last_byte = world.scheduler.now();
        }
    }
    f.received = got.size();
    f.in_order = in_order_matches(sent, got);
    f.seconds = double(last_byte - started) / sim::ticks_per_second;
    f.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    return true;
}

int loopback_table(bool short_run, std::size_t bytes)
{
    const std::uint32_t all_speeds[] = {300, 1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600};
    const std::uint32_t short_speeds[] = {9600, 57600};
    std::vector<std::uint32_t> speeds = short_run ? std::vector<std::uint32_t>(std::begin(short_speeds), std::end(short_speeds))
                                                  : std::vector<std::uint32_t>(std::begin(all_speeds), std::end(all_speeds));
    std::printf("Full-duplex loopback of %zu random bytes, host polling every 1 ms\n", bytes);
    std::printf("  %6s %9s %9s %9s %8s %10s %10s %8s %8s %9s\n", "speed", "chip bps", "line B/s", "received", "lost",
                "reordered", "B/s", "of line", "emul s", "host s");
    for (std::uint32_t speed : speeds) {
        LoopbackFigures f;
        std::uint16_t reload = 0;
        if (!loopback(speed, bytes, f, reload)) return 1;
        double chip_bps = 750000.0 / (0x10000 - reload);
        double line_bytes = chip_bps / 10;
        double delivered = f.seconds > 0 ? f.received / f.seconds : 0;
        std::printf("  %6u %9.0f %9.1f %9zu %8zu %10zu %10.1f %7.2f%% %8.1f %9.1f\n", speed, chip_bps, line_bytes,
                    f.received, bytes - f.in_order, f.received - f.in_order, delivered, 100 * delivered / line_bytes,
                    f.seconds, f.host_seconds);
        std::fflush(stdout);
    }
    std::printf("  (target: nothing lost or reordered, at least 99%% of the line's byte rate)\n");
    return 0;
}

int control_storm(bool short_run)
{
    BridgeWorld world;
    if (!start(world, 57600)) return 1;
    sim::SerialPort0& uart = world.board.serial();
    const std::uint16_t reload = uart.timer2().reload();
    const Ticks storm_ms = short_run ? 1000 : 10000;
    const std::size_t bytes = std::size_t(storm_ms) * 6;   // a little more than the line carries meanwhile
    sim::ScriptedDevice far(world.scheduler, uart.txd(), uart.rxd(), 57600);
    Bytes to_host = random_bytes(bytes, 11), to_far = random_bytes(bytes, 12);

    std::uint64_t last_look = 0, longest_gap = 0;
    world.on_uart_service([&] {
        std::uint64_t now = world.board.cpu().machine_cycles();
        if (last_look) longest_gap = std::max(longest_gap, now - last_look);
        last_look = now;
    });

    const sim::usb::SetupPacket requests[] = {
        {0x80, 0x06, 0x0302, 0x0409, 255},  // string 2
        {0x81, 0x06, 0x2200, 0, 36 + 0x40}, // report descriptor
        {0xA1, 0x01, 0x0300, 0, 5},          // GET_REPORT
        {0x80, 0x06, 0x0301, 0x0409, 255},  // string 1
        {0x21, 0x09, 0x0300, 0, 5},          // SET_REPORT, 57600 again
        {0x80, 0x06, 0x0300, 0, 255},       // string 0
    };
    const Bytes speed_report = sim::hid::BridgeHidClient::feature_report_for(57600);
    std::uint64_t issued = 0, failed = 0;
    bool storming = true;
    std::function<void()> next_request = [&] {
        if (!storming) return;
        const sim::usb::SetupPacket& setup = requests[issued % std::size(requests)];
        Bytes out = setup.device_to_host() ? Bytes{} : speed_report;
        ++issued;
        world.host.control(setup, out, [&](sim::usb::Result r, const Bytes&) {
            if (r != sim::usb::Result::ok) ++failed;
            world.scheduler.after(Ticks(1 + issued % 3) * sim::ticks_per_ms, next_request);
        });
    };

    world.client.start_receiving();
    world.client.write(to_far);
    far.send(to_host);
    const Ticks started = world.scheduler.now();
    next_request();
    Bytes got;
    while (world.scheduler.now() - started < storm_ms * sim::ticks_per_ms) {
        world.run_ms(1);
        Bytes more = world.client.read();
        got.insert(got.end(), more.begin(), more.end());
    }
    storming = false;
    const double seconds = double(world.scheduler.now() - started) / sim::ticks_per_second;
    const std::size_t got_in_storm = got.size(), far_got_in_storm = far.received_bytes().size();
    world.run_until([&] { return far.pending() == 0 && world.ring_count("tx") == 0; }, 5 * sim::ticks_per_second);
    world.run_ms(50);
    Bytes more = world.client.read();
    got.insert(got.end(), more.begin(), more.end());
    const Bytes far_got = far.received_bytes();

    const std::uint64_t limit = character_cycles(reload);
    const double line = 75000.0 / (0x10000 - reload);   // bytes a second
    std::printf("Control-request storm at 57600 bps, both directions saturated, a request every 1-3 ms, %.1f s\n",
                seconds);
    std::printf("  control requests %llu, failed %llu\n", (unsigned long long)issued, (unsigned long long)failed);
    std::printf("  longest time between two UART looks    %6llu machine cycles (%.1f %% of a character of %llu)\n",
                (unsigned long long)longest_gap, 100.0 * longest_gap / limit, (unsigned long long)limit);
    std::printf("  far end to host: %zu sent, %zu lost, %llu overruns in the UART, %.1f B/s during the storm (%.2f %% "
                "of the line)\n",
                to_host.size(), to_host.size() - in_order_matches(to_host, got), (unsigned long long)uart.overruns(),
                got_in_storm / seconds, 100.0 * got_in_storm / seconds / line);
    std::printf("  host to far end: %zu sent, %zu lost, %.1f B/s during the storm (%.2f %% of the line)\n\n",
                to_far.size(), to_far.size() - in_order_matches(to_far, far_got), far_got_in_storm / seconds,
                100.0 * far_got_in_storm / seconds / line);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool short_run = false;
    std::size_t bytes = 64 * 1024;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--short")) short_run = true;
        else if (!std::strcmp(argv[i], "--bytes") && i + 1 < argc) bytes = std::stoul(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bridge-bench [--short] [--bytes N]\n");
            return 2;
        }
    }
    if (short_run) bytes = std::min<std::size_t>(bytes, 2048);
    if (int rc = worst_case_pass(short_run)) return rc;
    if (int rc = control_storm(short_run)) return rc;
    return loopback_table(short_run, bytes);
}
