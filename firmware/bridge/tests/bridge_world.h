// The bridge on the emulated board, for its tests and its benchmark: the
// firmware on the board (FirmwareBoard: the real image, the emulated host,
// the linker map's symbols) with the HID report client on the host and the
// bridge's state at hand. start() releases the 8051 and runs until the host
// has enumerated the bridge after its renumeration. A far end is the caller's
// to attach to board.serial().txd()/rxd().
#pragma once

#include "firmware_board.h"
#include "sim/board/board.h"
#include "sim/ezusb/registers.h"
#include "sim/core/scheduler.h"
#include "sim/hid/bridge_hid_client.h"
#include "sim/usb/usb_host.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bridge_test {


// Port C input pins reported in line_status, with their bits.
struct StatusPin { int pin; std::uint8_t bit; };
inline constexpr StatusPin status_pins[] = {{2, 0x10}, {3, 0x20}, {6, 0x40}, {7, 0x80}};

class BridgeWorld : public firmware_test::FirmwareBoard {
public:
    BridgeWorld();

    // Release the 8051 and run until the bridge is enumerated; false on time-out.
    bool start(sim::Ticks timeout = 5 * sim::ticks_per_second);

    void run_for(sim::Ticks duration) { board.run_for(duration); }
    void run_ms(sim::Ticks ms) { board.run_for(ms * sim::ticks_per_ms); }

    // Firmware variables in internal RAM, by name (bytes: FirmwareBoard::iram).
    std::uint16_t iram_word(const std::string& name);   // SDCC's order: low byte first
    void set_iram_word(const std::string& name, std::uint16_t value);
    // Bytes waiting in a ring, from its indices ("tx" or "rx").
    unsigned ring_count(const std::string& ring);
    // Run `action` once, at the entry of the next pass of bridge_poll: the
    // one moment at which the bridge's state may be changed from outside
    // without tearing a pass.
    void at_next_poll(std::function<void()> action) { poll_actions_.push_back(std::move(action)); }
    // Heard at the entry of every pass of bridge_poll.
    void on_poll(std::function<void()> listener) { poll_listener_ = std::move(listener); }
    // Heard at every entry of uart_service (from the pass and from the waits
    // of endpoint 0).
    void on_uart_service(std::function<void()> listener);
    // EP2 OUT armed: the engine may take a packet into OUT2BUF (OUT2CS bit 1).
    bool out2_armed() { return board.controller().xdata_read(sim::ezusb::OUT2CS) & sim::ezusb::EPCS_BUSY; }

    sim::hid::BridgeHidClient client{host};

private:
    void poll_entered();

    std::uint16_t poll_address_;
    std::uint16_t uart_service_address_;

    std::vector<std::function<void()>> poll_actions_;
    std::function<void()> poll_listener_;
    std::function<void()> uart_service_listener_;
};

} // namespace bridge_test
