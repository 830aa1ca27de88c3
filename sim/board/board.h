// The board: the 8051 core, the EZ-USB controller around it, serial port 0
// with Timer 2, port C and the wake-up pin, on one 64 KiB program/data RAM
// and one scheduler, with the USB attach point for the emulated host. This is
// the one place where the pieces are wired: the board is the core's Hooks and
// routes SFRs to serial port 0 (the rest of the SFRs outside the core are
// plain storage) and external data to the controller.
//
// Running: run_for/run_until advance emulated time, executing the 8051 up to
// each event and then the due events; while CPUCS holds the 8051 in reset
// only the events run. The board comes up as the chip does without an
// EEPROM: the 8051 held, RAM zero, on the bus answering with the default
// descriptors (and, with the fixture option, string descriptors 1 and 2).
#pragma once

#include "sim/core/cpu8051.h"
#include "sim/core/scheduler.h"
#include "sim/ezusb/controller.h"
#include "sim/serial/serial_port0.h"
#include "sim/usb/usb_host.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sim {

class Board : private Cpu8051::Hooks {
public:
    struct Options {
        // String descriptors 1 and 2 of the chip's default device (none: stalled).
        std::optional<ezusb::DefaultStrings> default_strings;
    };

    explicit Board(Scheduler& scheduler) : Board(scheduler, Options{}) {}
    Board(Scheduler& scheduler, Options options);
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Scheduler& scheduler() { return scheduler_; }
    std::uint8_t* memory() { return memory_.get(); }
    Cpu8051& cpu() { return cpu_; }
    ezusb::Controller& controller() { return controller_; }
    SerialPort0& serial() { return serial_; }
    ezusb::PortC& port_c() { return controller_.port_c(); }
    usb::DevicePort& usb() { return controller_; }

    // Plug `host` into the board's USB port; its synchronous helpers then run this board.
    void attach_host(usb::UsbHost& host);

    // Write `data` into RAM from `address`, as the firmware-load request does.
    void load_image(const std::uint8_t* data, std::size_t length, std::uint16_t address = 0);
    // Load Intel HEX text into RAM; false (with `error`) on a bad record.
    bool load_intel_hex(const std::string& text, std::string* error = nullptr);
    // CPUCS bit 0, as the host writes it: hold the 8051 in reset, or release it to start at 0x0000.
    void hold_reset() { controller_.load_write(ezusb::CPUCS, 0x01); }
    void release_reset() { controller_.load_write(ezusb::CPUCS, 0x00); }

    // The wake-up pin (active = pulled low).
    void set_wakeup_pin(bool active) { controller_.set_wakeup_pin(active); }

    void run_for(Ticks duration);
    // Run until `done` holds (checked after every event, and at least every
    // 1000 ticks, about 42 us) or `timeout` passes; returns whether it held.
    bool run_until(const std::function<bool()>& done, Ticks timeout);

    // A runner's view: each interrupt vector entered, and each breakpoint reached.
    void set_interrupt_listener(std::function<void(std::uint16_t vector)> l) { on_vector_ = std::move(l); }
    void set_breakpoint_listener(std::function<void(std::uint16_t pc)> on_stop) { on_stop_ = std::move(on_stop); }

    // SFR values outside the core and the serial port, for dumps.
    std::uint8_t other_sfr(std::uint8_t addr) const { return other_sfrs_[addr & 0x7F]; }

private:
    // Cpu8051::Hooks
    std::uint8_t sfr_read(std::uint8_t addr) override;
    void sfr_write(std::uint8_t addr, std::uint8_t value) override;
    std::uint8_t xdata_read(std::uint16_t addr) override { return controller_.xdata_read(addr); }
    void xdata_write(std::uint16_t addr, std::uint8_t value) override { controller_.xdata_write(addr, value); }
    void on_interrupt_vector(std::uint16_t vector) override
    {
        controller_.on_interrupt_vector(vector);
        if (on_vector_) on_vector_(vector);
    }
    void on_breakpoint(std::uint16_t pc) override;

    void step(Ticks limit);

    Scheduler& scheduler_;
    std::unique_ptr<std::uint8_t[]> memory_;
    Cpu8051 cpu_;
    ezusb::Controller controller_;
    SerialPort0 serial_;
    std::array<std::uint8_t, 128> other_sfrs_;
    std::function<void(std::uint16_t)> on_stop_;
    std::function<void(std::uint16_t)> on_vector_;
};

} // namespace sim
