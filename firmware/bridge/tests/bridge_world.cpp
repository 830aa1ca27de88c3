#include "bridge_world.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bridge_test {

BridgeWorld::BridgeWorld() : symbols(FirmwareSymbols::from_map_file(BRIDGE_FIRMWARE_MAP))
{
    std::ifstream in(BRIDGE_FIRMWARE_BIN, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (image.empty()) throw std::runtime_error("no firmware image at " BRIDGE_FIRMWARE_BIN);
    host.set_log_interrupt_transfers(false);
    board.attach_host(host);
    board.load_image(image.data(), image.size());
    board.set_breakpoint_listener([this](std::uint16_t pc) {
        if (pc == symbols.address("bridge_poll")) poll_entered();
        else if (pc == symbols.address("uart_service") && uart_service_listener_) uart_service_listener_();
    });
}

void BridgeWorld::on_uart_service(std::function<void()> listener)
{
    uart_service_listener_ = std::move(listener);
    board.cpu().set_breakpoint(symbols.address("uart_service"), true);
}

void BridgeWorld::poll_entered()
{
    if (poll_listener_) poll_listener_();
    auto actions = std::move(poll_actions_);
    poll_actions_.clear();
    for (auto& action : actions) action();
}

bool BridgeWorld::start(sim::Ticks timeout)
{
    // The firmware arms the chip's breakpoint on bridge_poll itself; this one
    // is the test's own, so that it holds whatever the firmware does with it.
    board.cpu().set_breakpoint(symbols.address("bridge_poll"), true);
    board.release_reset();
    return run_until([this] {
        return host.enumerated() && host.device().vendor_id == bridge_vendor_id
            && host.device().product_id == bridge_product_id;
    }, timeout);
}

std::uint16_t BridgeWorld::iram_word(const std::string& name)
{
    std::uint8_t at = static_cast<std::uint8_t>(symbols.address(name));
    return static_cast<std::uint16_t>(board.cpu().iram(at) | board.cpu().iram(at + 1) << 8);
}

void BridgeWorld::set_iram_word(const std::string& name, std::uint16_t value)
{
    std::uint8_t at = static_cast<std::uint8_t>(symbols.address(name));
    board.cpu().iram(at) = value & 0xFF;
    board.cpu().iram(at + 1) = value >> 8;
}

unsigned BridgeWorld::ring_count(const std::string& ring)
{
    return (iram_word(ring + "_head") - iram_word(ring + "_tail")) & 0x3FF;
}

} // namespace bridge_test
