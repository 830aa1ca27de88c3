// A figure for the guest: bytes both ways at once through the terminal's
// HID-direct port (host/serial/hid_port.h) in the Linux build's usb world,
// where SetupAPI, hid.dll and the handle's ReadFile/WriteFile stand on the
// guest kernel's hidraw node. The bridge is found as the terminal finds it
// (hid_find_bridge), opened at the speed given, and a pattern is sent while
// its echo from the loopback plug is read; at most `window` bytes are on
// their way at a time, as hidraw keeps only a few reports for a reader that
// falls behind. Prints the rate against the line's and the bytes lost or
// wrong; exit status 0 when every byte came back in order.
//
//   hid_direct_duplex BPS BYTES
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "serial/hid_port.h"
#include "serial/hid_scan.h"

namespace {

constexpr long window = 512;
constexpr auto idle_limit = std::chrono::seconds(10);

unsigned char pattern(long i)
{
    return (unsigned char)((i * 7 + (i >> 8)) & 0xFF);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hid_direct_duplex BPS BYTES\n");
        return 2;
    }
    const unsigned bps = (unsigned)std::atol(argv[1]);
    const long bytes = std::atol(argv[2]);
    char path[512];
    if (hid_find_bridge(path, sizeof path) != 0) {
        std::printf("hid_direct_duplex: FAIL: no bridge's HID interface\n");
        return 1;
    }
    hid_port_choose(path);
    if (hid_port_open(bps) != 0) {
        std::printf("hid_direct_duplex: FAIL: %s cannot be opened at %u bps\n", path, bps);
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last_byte = start;
    long sent = 0, received = 0, wrong = 0;
    while (received < bytes && Clock::now() - last_byte < idle_limit) {
        bool moved = false;
        while (hid_port_rx_count() > 0) {
            if (hid_port_get_byte() != pattern(received))
                wrong++;
            received++;
            moved = true;
        }
        while (sent < bytes && sent - received < window) {
            hid_port_put_byte(pattern(sent++));
            moved = true;
        }
        if (moved)
            last_byte = Clock::now();
        else
            Sleep(1);
    }
    const double seconds = std::chrono::duration<double>(last_byte - start).count();
    hid_port_close();
    const double line_rate = bps / 10.0;  // 8N1: ten bits a byte
    const double rate = received / seconds;
    std::printf("figure: %ld bytes full duplex at %u bps through the HID-direct port: %.1f s, %.0f bytes/s each "
                "way, %.1f %% of the line rate, %ld lost, %ld wrong\n",
                bytes, bps, seconds, rate, 100.0 * rate / line_rate, bytes - received, wrong);
    return received == bytes && wrong == 0 ? 0 : 1;
}
