// Port C of the chip: eight pins, each an input, an output driven from OUTC
// (OEC bit set), or an alternate function (PORTCCFG bit set).
//
// A pin's level is decided in this order: a level that the outside world
// (a test, the board's wiring) drives; else the chip's own drive (the
// alternate function's output for PC1 = TXD0, OUTC for an OEC output); else
// the pull-up, high. PINSC reads the levels. PC0 and PC1 as RXD0 and TXD0
// read the level of the serial line's wire (the board connects them); PC6/PC7
// as memory strobes never pulse on this board (it has no external memory), so
// they behave as inputs.
#pragma once

#include <cstdint>
#include <functional>

namespace sim::ezusb {

class PortC {
public:
    static constexpr std::uint8_t rxd0_pin = 0, txd0_pin = 1;

    std::uint8_t cfg() const { return cfg_; }
    std::uint8_t oe() const { return oe_; }
    std::uint8_t out() const { return out_; }
    void write_cfg(std::uint8_t v) { cfg_ = v; changed(); }
    void write_oe(std::uint8_t v) { oe_ = v; changed(); }
    void write_out(std::uint8_t v) { out_ = v; changed(); }

    // PINSC: the level of every pin.
    std::uint8_t pins() const;
    bool pin(int n) const { return pins() >> n & 1; }
    // Whether the chip drives pin n itself (OEC output, or TXD0).
    bool chip_drives(int n) const;
    // Whether the outside world drives pin n.
    bool externally_driven(int n) const { return external_mask_ >> n & 1; }

    // The outside world drives pin n to `level`, or lets it go (release).
    void drive(int n, bool level);
    void release(int n);

    // The serial line's level on PC0 (RXD0) or PC1 (TXD0) while the pin has
    // its serial function: *level, read as PINSC is read (the board wires
    // these to its lines; null: none, the pin reads its pull-up).
    void set_serial_level(int pin, const bool* level) { serial_[pin & 1] = level; }
    // Told after any change of OUTC, OEC, PORTCCFG or an external drive.
    void on_change(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    void changed() { if (listener_) listener_(); }

    std::uint8_t cfg_ = 0, oe_ = 0, out_ = 0;
    std::uint8_t external_mask_ = 0, external_level_ = 0;
    const bool* serial_[2] = {};
    std::function<void()> listener_;
};

} // namespace sim::ezusb
