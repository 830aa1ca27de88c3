#include "firmware_board.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace firmware_test {

FirmwareBoard::FirmwareBoard()
{
    std::ifstream in(FIRMWARE_IMAGE_BIN_PATH, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto map = firmware_image_tool::read_linker_map(FIRMWARE_MAP_PATH);
    if (image.empty() || !map) throw std::runtime_error("no firmware image or map in the build");
    symbols = std::move(*map);
    host.set_log_interrupt_transfers(false);
    board.attach_host(host);
    board.load_image(image.data(), image.size());
}

void FirmwareBoard::release(std::uint8_t cpucs)
{
    board.controller().load_write(sim::ezusb::CPUCS, cpucs);
}

bool FirmwareBoard::start(std::uint8_t cpucs, sim::Ticks timeout)
{
    release(cpucs);
    return run_until([this] {
        return host.enumerated() && host.device().vendor_id == usb_ids::bridge.vendor
            && host.device().product_id == usb_ids::bridge.product;
    }, timeout);
}

std::uint16_t FirmwareBoard::symbol(const std::string& name) const
{
    auto it = symbols.values.find("_" + name);
    if (it == symbols.values.end()) throw std::runtime_error(name + " is not in the linker map");
    return static_cast<std::uint16_t>(it->second);
}

} // namespace firmware_test
