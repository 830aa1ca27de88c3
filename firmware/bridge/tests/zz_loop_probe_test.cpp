#include "bridge_world.h"
#include "sim/line/loopback_plug.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <random>
#include <map>
namespace bridge_test {
TEST(LoopProbe, rates)
{
    for (std::uint32_t bps : {57600u}) {
        BridgeWorld w;
        ASSERT_TRUE(w.start());
        sim::LoopbackPlug plug(w.board.serial().txd(), w.board.serial().rxd());
        ASSERT_EQ(w.client.set_speed(bps), sim::usb::Result::ok);
        w.run_ms(6);
        w.client.start_receiving();
        auto& cpu = w.board.cpu();
        const std::uint16_t sbuf_write = w.symbols.address("uart_service") + (0x07FC - 0x07E1);
        cpu.set_breakpoint(sbuf_write, true);
        const sim::Ticks bit = 32 * 13;
        sim::Ticks last_w = 0, last_s = 0; bool want_s = false;
        std::map<int, int> lat; std::uint64_t idle_bits = 0, frames = 0;
        w.board.set_breakpoint_listener([&](std::uint16_t pc) {
            if (pc != sbuf_write) return;
            auto t = w.scheduler.now();
            if (last_s) { long l = long(t) - long(last_s + 9 * bit); lat[int(l / 4 / 25) * 25]++; }
            last_w = t; want_s = true;
        });
        w.board.serial().txd().listen([&](bool level) {
            if (level || !want_s) return;
            auto s = w.board.serial().txd().last_change();
            if (last_s) { idle_bits += (s - last_s - 10 * bit + bit / 2) / bit; ++frames; }
            last_s = s; want_s = false;
        });
        const std::size_t n = bps >= 38400 ? 16384 : 8192;
        std::vector<std::uint8_t> data(n);
        std::mt19937 rng(1);
        for (auto& b : data) b = std::uint8_t(rng());
        auto t0 = w.scheduler.now();
        w.client.write(data);
        std::vector<std::uint8_t> got;
        w.run_until([&] { auto r = w.client.read(); got.insert(got.end(), r.begin(), r.end()); return got.size() >= n; }, 20 * sim::ticks_per_second);
        auto t1 = w.scheduler.now();
        double secs = double(t1 - t0) / sim::ticks_per_second;
        double line = 750000.0 / std::round(750000.0 / bps) / 10.0;
        for (auto& [k, v] : lat) std::printf("  latency %d..%d cycles: %d\n", k, k + 24, v);
        std::printf("idle bits %llu over %llu frames\n", (unsigned long long)idle_bits, (unsigned long long)frames);
        std::printf("%6u bps: %zu/%zu bytes, equal=%d, %.0f B/s vs line %.0f B/s = %.2f%%\n", bps, got.size(), n, got == data ? 1 : 0, n / secs, line, 100.0 * n / secs / line);
    }
}
}
