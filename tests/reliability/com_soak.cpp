#include "com_soak.h"

#include "serial/com_port.h"

#include <cstdio>
#include <random>
#include <stdexcept>

namespace reliability {
namespace {

constexpr int bridge_com_number = 3;

drivers::EmulatedSystem::Options bridge_with_loopback()
{
    drivers::EmulatedSystem::Options o;
    o.board = drivers::EmulatedSystem::BoardFixture::bridge;
    o.far_end = drivers::EmulatedSystem::FarEnd::loopback;
    o.com_number = bridge_com_number;
    return o;
}

} // namespace

ComSoak::ComSoak() : system_(std::make_shared<drivers::EmulatedSystem>(bridge_with_loopback()))
{
    if (!system_->settle()) throw std::runtime_error("the bridge's port was not listed");
    world_ = std::make_unique<platform::TestWorld>(std::make_unique<drivers::BoardClock>(system_));
    world_->record_calls = false;
    world_->time_limit.reset();
    system_->install(*world_);
    system_->host().set_log_interrupt_transfers(false);
}

ComSoak::~ComSoak() = default;

SoakFigures ComSoak::run(std::uint64_t bytes, std::uint32_t bits_per_second, std::uint32_t seed)
{
    SoakFigures f;
    std::mt19937 data(seed);     // the bytes: made again on the way back to compare
    std::mt19937 expected(seed);
    std::mt19937 jitter(seed ^ 0x5A5A5A5Au);
    sim::Scheduler& scheduler = system_->scheduler();
    const sim::Ticks start = scheduler.now();

    com_port = bridge_com_number;
    com_speed = static_cast<int>(bits_per_second);
    com_open_or_exit();
    sim::Ticks last_arrival = scheduler.now();
    std::uint64_t next_progress = 1 << 20;
    while (f.received < bytes) {
        if (f.sent < bytes && f.sent - f.received < window) {
            com_put_byte(static_cast<std::uint8_t>(data()));
            ++f.sent;
        }
        for (DWORD waiting = com_rx_count(); waiting > 0; --waiting) {
            std::uint8_t byte = static_cast<std::uint8_t>(com_get_byte());
            std::uint8_t want = static_cast<std::uint8_t>(expected());
            if (byte != want && f.first_difference.empty()) {
                char text[96];
                std::snprintf(text, sizeof text, "byte %llu: 0x%02X instead of 0x%02X",
                              static_cast<unsigned long long>(f.received), byte, want);
                f.first_difference = text;
            }
            ++f.received;
            if (f.first_difference.empty()) f.in_order = f.received;
            last_arrival = scheduler.now();
        }
        switch (jitter() % 4096) {
        case 0:
            ++f.interval_changes;
            system_->host().set_interval(0x81, 1 + jitter() % 8);
            break;
        case 1:
            ++f.jitter_pauses;
            Sleep(jitter() % 6);
            break;
        default:
            break;
        }
        if (scheduler.now() - last_arrival > stall_limit) {
            f.timed_out = true;
            break;
        }
        if (on_progress && f.received >= next_progress) {
            next_progress += 1 << 20;
            f.emulated_seconds = double(scheduler.now() - start) / sim::ticks_per_second;
            on_progress(f);
        }
    }
    com_close();
    f.emulated_seconds = double(scheduler.now() - start) / sim::ticks_per_second;
    return f;
}

} // namespace reliability
