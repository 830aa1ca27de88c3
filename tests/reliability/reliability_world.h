// The bridge on the emulated board with the guard on its writes: the world
// of the reliability tests and benchmarks. start() runs the firmware up to
// its enumeration as the bridge and then attaches the write guard (after the
// start-up code has cleared internal RAM).
#pragma once

#include "bridge_world.h"
#include "firmware_write_guard.h"
#include "linker_map.h"
#include "sim/line/loopback_plug.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace reliability {

class ReliabilityWorld : public bridge_test::BridgeWorld {
public:
    // Start the bridge and attach the guard; false when the bridge did not enumerate.
    bool start_guarded();
    // Put a loopback plug on the board's serial line.
    void plug_loopback();
    // The guard's findings, one per line ("" when there are none).
    std::string guard_report() const;

    std::unique_ptr<FirmwareWriteGuard> guard;
    std::unique_ptr<sim::LoopbackPlug> loopback;
};

inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Send `bytes` through the bridge and its loopback plug (the client already
// receiving, the speed set) and wait until as many have come back or
// `timeout` passes; what came back.
std::vector<std::uint8_t> loop_through(ReliabilityWorld& world, const std::vector<std::uint8_t>& bytes,
                                       sim::Ticks timeout);

} // namespace reliability
