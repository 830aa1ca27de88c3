// The soak: random bytes through the whole emulated system and back, and a
// count of what arrived.
//
// The road: the host's COM-port layer (com_put_byte, com_rx_count,
// com_get_byte, each byte on its own as the terminal does it), the HID
// virtual-COM-port driver model, the emulated USB host, the bridge firmware
// on the board, serial port 0 at the chosen speed, and a loopback plug at the
// far end of the line; then back up the same way. The host's IN collection
// is jittered: the USB host's polling interval of EP1 IN changes at random
// between 1 and 8 frames, and the program stops reading for up to a few
// milliseconds at random. At most `window` bytes are in flight, less than
// the room on the way back (rx_ring, the driver's queue), so that nothing
// may be lost by design: the line has no flow control of its own. Every
// byte must come back once and in order; the first difference is noted.
#pragma once

#include "emulated_system.h"
#include "test_world.h"

#include <cstdint>
#include <memory>
#include <string>

namespace reliability {

struct SoakFigures {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t in_order = 0;      // bytes received before the first difference
    std::uint64_t jitter_pauses = 0; // times the program stopped reading
    std::uint64_t interval_changes = 0;
    double emulated_seconds = 0;
    bool timed_out = false;
    std::string first_difference; // empty when every byte came back in order
};

class ComSoak {
public:
    // The bridge already running, its port listed, a loopback plug on its line.
    ComSoak();
    ~ComSoak();
    ComSoak(const ComSoak&) = delete;
    ComSoak& operator=(const ComSoak&) = delete;

    // Send `bytes` random bytes (from `seed`) at `bits_per_second` and take
    // them back; gives up when nothing arrives for `stall_limit` of emulated time.
    SoakFigures run(std::uint64_t bytes, std::uint32_t bits_per_second, std::uint32_t seed);

    std::size_t window = 1024;
    sim::Ticks stall_limit = 5 * sim::ticks_per_second;
    // Called about every MiB with the figures so far (for the benchmark's progress).
    std::function<void(const SoakFigures&)> on_progress;

    drivers::EmulatedSystem& system() { return *system_; }

private:
    std::shared_ptr<drivers::EmulatedSystem> system_;
    std::unique_ptr<platform::TestWorld> world_;
};

} // namespace reliability
