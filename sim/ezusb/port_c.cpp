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
    std::uint8_t levels = 0;
    for (int n = 0; n < 8; ++n) {
        std::uint8_t bit = std::uint8_t(1u << n);
        bool level = true;
        if (external_mask_ & bit)
            level = external_level_ & bit;
        else if ((cfg_ & bit) && n <= txd0_pin)
            level = serial_[n] ? serial_[n]() : true;
        else if (!(cfg_ & bit) && (oe_ & bit))
            level = out_ & bit;
        if (level) levels |= bit;
    }
    return levels;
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
