#include "reliability_world.h"

#include <stdexcept>

namespace reliability {

bool ReliabilityWorld::start_guarded()
{
    if (!start()) return false;
    auto map = firmware_image_tool::read_linker_map(RELIABILITY_FIRMWARE_MAP);
    if (!map) throw std::runtime_error("cannot read the firmware map " RELIABILITY_FIRMWARE_MAP);
    guard = std::make_unique<FirmwareWriteGuard>(board.cpu(), *map, image.size());
    return true;
}

void ReliabilityWorld::plug_loopback()
{
    loopback = std::make_unique<sim::LoopbackPlug>(board.serial().txd(), board.serial().rxd());
}

std::string ReliabilityWorld::guard_report() const
{
    std::string text;
    for (const std::string& line : guard->described()) text += line + "\n";
    return text;
}

std::vector<std::uint8_t> loop_through(ReliabilityWorld& world, const std::vector<std::uint8_t>& bytes,
                                       sim::Ticks timeout)
{
    std::vector<std::uint8_t> back;
    world.client.write(bytes);
    world.run_until([&] {
        auto got = world.client.read();
        back.insert(back.end(), got.begin(), got.end());
        return back.size() >= bytes.size();
    }, timeout);
    world.run_ms(5); // anything more would show
    auto extra = world.client.read();
    back.insert(back.end(), extra.begin(), extra.end());
    return back;
}

} // namespace reliability
