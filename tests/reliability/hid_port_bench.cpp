// The HID-direct path's throughput, by hand:
//   hid_port_bench [bits_per_second [bytes [seed]]]   (57600 bps, 64 KiB by default)
// Random bytes go out through the host program's own HID port (the COM
// driver's rules over Windows' HID calls: host/serial/hid_report_transport.h)
// and are read back as they return through the bridge and a loopback plug,
// both ways at once. The world is the program's own, chosen as tazlin-terminal's
// is: by default the emulated system without the vendor drivers with the
// bridge already running (TAZLIN_DRIVERS=none and TAZLIN_BOARD=bridge unless
// set), paced to the wall clock; TAZLIN_BOARD=usb TAZLIN_DRIVERS=none takes
// the machine's bridge through its hidraw node (a loopback plug on its line).
// Prints the bytes sent, back, lost and out of order, the time taken and the
// rate as a share of the line rate (10 bits a byte on the line); exits 1 when
// a byte was lost, changed or reordered, or the bridge was not found.
#include "bridge_port_rules.h"
#include "serial/hid_report_transport.h"
#include "serial/hid_scan.h"
#include "stream_check.h"
#include "world.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    setenv("TAZLIN_DRIVERS", "none", 0);
    setenv("TAZLIN_BOARD", "bridge", 0);
    std::uint32_t speed = argc > 1 ? (std::uint32_t)std::strtoul(argv[1], nullptr, 0) : 57600;
    std::size_t bytes = argc > 2 ? (std::size_t)std::strtoull(argv[2], nullptr, 0) : 64 * 1024;
    std::uint32_t seed = argc > 3 ? (std::uint32_t)std::strtoul(argv[3], nullptr, 0) : 1;
    constexpr std::size_t in_flight = 256;  // written and not yet back, at most
    constexpr auto stall = std::chrono::seconds(5);

    platform::Clock& clock = platform::world().clock();
    char path[512];
    auto looking = clock.now();
    while (hid_find_bridge(path, sizeof path) != 0) {
        if (clock.now() - looking > std::chrono::seconds(10)) {
            std::fprintf(stderr, "hid_port_bench: no bridge's HID interface found\n");
            return 1;
        }
        Sleep(100);
    }
    bridge_com::BridgePortRules port(std::make_unique<HidReportTransport>(path));
    if (port.open(GENERIC_READ | GENERIC_WRITE, 0) != ERROR_SUCCESS) {
        std::fprintf(stderr, "hid_port_bench: %s does not open\n", path);
        return 1;
    }
    port.setup_comm(4096, 4096);
    DCB dcb{};
    port.get_comm_state(dcb);
    dcb.BaudRate = speed;
    if (!port.set_comm_state(dcb)) {
        std::fprintf(stderr, "hid_port_bench: the speed %u bps was refused\n", (unsigned)speed);
        return 1;
    }

    std::vector<std::uint8_t> sent(bytes);
    std::mt19937 random(seed);
    for (auto& byte : sent)
        byte = (std::uint8_t)random();
    std::vector<std::uint8_t> back;
    std::size_t written = 0;
    auto start = clock.now();
    auto last_progress = start;
    while (back.size() < bytes && clock.now() - last_progress < stall) {
        bool moved = false;
        if (written < bytes && written - back.size() < in_flight) {
            DWORD done = 0;
            DWORD count = (DWORD)std::min(in_flight - (written - back.size()), bytes - written);
            port.write(sent.data() + written, count, done);
            written += done;
            moved = done > 0;
        }
        std::uint8_t buffer[1024];
        DWORD got = 0;
        port.read(buffer, sizeof buffer, got);
        back.insert(back.end(), buffer, buffer + got);
        if (got > 0 || moved)
            last_progress = clock.now();
        else
            Sleep(1);
    }
    double seconds = std::chrono::duration<double>(clock.now() - start).count();
    port.close();

    reliability::StreamMatch match = reliability::match_in_order(sent, back);
    double rate = seconds > 0 ? back.size() / seconds : 0;
    double line = speed / 10.0;
    std::printf("hid_port_bench: %zu bytes at %u bps through the HID port (%s), full duplex over a loopback plug\n",
                bytes, (unsigned)speed, path);
    std::printf("  sent %zu, back %zu, lost %zu, %s\n", written, back.size(), bytes - match.matched,
                match.in_order ? "in order" : match.problem.c_str());
    std::printf("  %.2f s, %.0f bytes/s each way: %.1f %% of the line rate\n", seconds, rate, 100.0 * rate / line);
    return match.in_order && back.size() == bytes ? 0 : 1;
}
