#include "bridge_world.h"


namespace bridge_test {

BridgeWorld::BridgeWorld() : poll_address_(symbol("bridge_poll")), uart_service_address_(symbol("uart_service"))
{
    board.set_breakpoint_listener([this](std::uint16_t pc) {
        if (pc == poll_address_) poll_entered();
        else if (pc == uart_service_address_ && uart_service_listener_) uart_service_listener_();
    });
}

void BridgeWorld::on_uart_service(std::function<void()> listener)
{
    uart_service_listener_ = std::move(listener);
    board.cpu().set_breakpoint(uart_service_address_, true);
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
    board.cpu().set_breakpoint(poll_address_, true);
    return FirmwareBoard::start(0x00, timeout);
}

std::uint16_t BridgeWorld::iram_word(const std::string& name)
{
    std::uint8_t at = static_cast<std::uint8_t>(symbol(name));
    return static_cast<std::uint16_t>(board.cpu().iram(at) | board.cpu().iram(at + 1) << 8);
}

void BridgeWorld::set_iram_word(const std::string& name, std::uint16_t value)
{
    std::uint8_t at = static_cast<std::uint8_t>(symbol(name));
    board.cpu().iram(at) = value & 0xFF;
    board.cpu().iram(at + 1) = value >> 8;
}

unsigned BridgeWorld::ring_count(const std::string& ring)
{
    return (iram_word(ring + "_head") - iram_word(ring + "_tail")) & 0x3FF;
}

} // namespace bridge_test
