// The soak at full size, by hand:
//   com_soak_bench [bits_per_second [bytes [seed]]]
// (default 57600 bps and 16 MiB; 16 MiB at 9600 bps is about 4.6 hours of
// emulated time). Prints progress every MiB and the figures; exits 1 when a
// byte was lost, repeated, changed or reordered.
#include "com_soak.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::uint32_t speed = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 57600;
    std::uint64_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 16u << 20;
    std::uint32_t seed = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0)) : 1;

    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress lines as they come
    reliability::ComSoak soak;
    auto wall_start = std::chrono::steady_clock::now();
    auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count(); };
    soak.on_progress = [&](const reliability::SoakFigures& f) {
        std::fprintf(stdout, "  %6.1f MiB back, %9.1f s emulated, %7.1f s wall\n", double(f.received) / (1 << 20),
                    f.emulated_seconds, wall());
    };
    std::fprintf(stdout, "soak: %llu bytes at %u bps through the COM layer, the HID driver, the bridge and a loopback plug\n",
                (unsigned long long)bytes, speed);
    reliability::SoakFigures f = soak.run(bytes, speed, seed);
    std::fprintf(stdout, "  sent %llu, came back %llu, in order %llu, lost %llu%s\n", (unsigned long long)f.sent,
                (unsigned long long)f.received, (unsigned long long)f.in_order,
                (unsigned long long)(f.sent - f.in_order), f.timed_out ? " (stalled)" : "");
    std::fprintf(stdout, "  IN collection jittered: %llu pauses of the reader, %llu changes of the polling interval\n",
                (unsigned long long)f.jitter_pauses, (unsigned long long)f.interval_changes);
    if (!f.first_difference.empty()) std::fprintf(stdout, "  first difference: %s\n", f.first_difference.c_str());
    std::fprintf(stdout, "  %.1f s emulated in %.1f s of wall time\n", f.emulated_seconds, wall());
    bool ok = !f.timed_out && f.first_difference.empty() && f.received == bytes;
    return ok ? 0 : 1;
}
