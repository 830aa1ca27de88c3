#include "sim/ezusb/port_c.h"

namespace sim::ezusb {

bool PortC::chip_drives(int n) const
{
    std::uint8_t bit = std::uint8_t(1u << n);
    if (cfg_ & bit) return n == txd0_pin;
    return oe_ & bit;
}

std::uint8_t PortC::pins() const
{
    // Read on every pass of a polling firmware: masks, not a loop over pins.
    std::uint8_t outputs = std::uint8_t(oe_ & ~cfg_);
    std::uint8_t levels = std::uint8_t((out_ & outputs) | ~outputs);
    for (int n : {rxd0_pin, txd0_pin}) {
        std::uint8_t bit = std::uint8_t(1u << n);
        if ((cfg_ & bit) && serial_[n] && !*serial_[n]) levels &= std::uint8_t(~bit);
    }
    return std::uint8_t((levels & ~external_mask_) | (external_level_ & external_mask_));
}

void PortC::drive(int n, bool level)
{
    std::uint8_t bit = std::uint8_t(1u << n);
    external_mask_ |= bit;
    external_level_ = level ? (external_level_ | bit) : (external_level_ & ~bit);
    changed();
}

void PortC::release(int n)
{
    external_mask_ &= std::uint8_t(~(1u << n));
    changed();
}

} // namespace sim::ezusb
