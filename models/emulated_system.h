// The emulated system behind the host's Linux build: one board on the
// emulated USB bus, the two driver models on that bus, and a far end on the
// board's serial line; and the Clock that makes the board's emulated time the
// World's.
//
// The board starts as a fixture chooses:
//   - blank: the chip's own default device, 8051 held, RAM empty, and, as
//     the chip has, no strings (every string request stalls), so that the
//     host downloads the bridge; a test may give it strings (blank_strings);
//   - bridge: the bridge image already loaded and released, as after an
//     earlier run of the host; settle() runs it (unpaced) until its port is
//     listed, so that a World installed then starts with the port there.
// The far end of the serial line is a loopback plug (TXD wired to RXD), a
// pseudo-terminal that another program plays as the device (at
// far_end_speed), a scripted device (for tests), or nothing.
//
// install(machine) puts \\.\ezusb-0 (EzusbDriverDevice) and \\.\COM<n>
// (HidComPort) into the machine (a World, machine.h) and binds the HID driver
// to its registry, whose serial-port map it creates. uninstall() undoes the
// binding and closes a port left open (the process that held it has ended);
// installing into the next machine and the end of a BoardClock (with the
// World that owns it) do that, so the drivers never touch the registry of a
// World that is gone. The Linux build's settings choose the options
// (host/platform/linux/worlds/emulated_world.h).
#pragma once

#include "clock.h"
#include "ezusb_driver.h"
#include "far_end_line.h"
#include "hid_class_driver.h"
#include "hid_com_port_driver.h"
#include "machine.h"
#include "winusb_driver.h"
#include "sim/board/board.h"

#include <memory>
#include <optional>
#include <string>

namespace drivers {

class EmulatedSystem {
public:
    enum class BoardFixture { blank, bridge };
    enum class Drivers { vendor, none };
    using FarEnd = FarEndKind;

    struct Options {
        BoardFixture board = BoardFixture::blank;
        Drivers drivers = Drivers::vendor;
        FarEnd far_end = FarEnd::loopback;
        std::uint32_t far_end_speed = 9600;
        int com_number = 3;
        sim::Ticks listing_delay = HidComPortDriver::default_listing_delay;
        // Strings 1 and 2 of the blank board's default device: none, as the
        // chip shows itself, unless a test asks for a board with strings.
        std::optional<sim::ezusb::DefaultStrings> blank_strings;
    };

    explicit EmulatedSystem(Options options);
    ~EmulatedSystem();
    EmulatedSystem(const EmulatedSystem&) = delete;
    EmulatedSystem& operator=(const EmulatedSystem&) = delete;

    // Put the drivers' devices into machine and list its port there.
    void install(platform::Machine& machine);
    // Forget the machine installed into, closing a port it left open.
    void uninstall();
    // Run the board until the bridge's port is listed (bridge fixture) or the
    // host has enumerated the board (blank), at most `timeout`; without the
    // vendor drivers, until the HID class or WinUSB shows the board.
    bool settle(sim::Ticks timeout = 10 * sim::ticks_per_second);

    sim::Scheduler& scheduler() { return scheduler_; }
    sim::Board& board() { return board_; }
    sim::usb::UsbHost& host() { return host_; }
    HidComPortDriver& hid_driver() { return hid_driver_; }
    HidClassDriver& hid_class_driver() { return hid_class_; }
    WinUsbDriver& winusb_driver() { return winusb_; }
    std::shared_ptr<EzusbDriverDevice> ezusb_device() { return ezusb_; }
    // The far ends, when chosen (else null).
    sim::PtyFarEnd* pty() { return far_end_.pty(); }
    sim::ScriptedDevice* scripted() { return far_end_.scripted(); }
    const Options& options() const { return options_; }

private:
    Options options_;
    sim::Scheduler scheduler_;
    sim::Board board_;
    sim::usb::UsbHost host_;
    HidComPortDriver hid_driver_;
    std::shared_ptr<EzusbDriverDevice> ezusb_;
    HidClassDriver hid_class_;
    WinUsbDriver winusb_;
    FarEndLine far_end_;
};

// The board's emulated time as a World's clock: advance() runs the board
// that long. now() counts from the clock's making, so a board settled
// beforehand starts the World at 0. Calls that run the board themselves
// (the drivers' synchronous requests) move now() on as well.
class BoardClock : public platform::Clock {
public:
    explicit BoardClock(std::shared_ptr<EmulatedSystem> system);
    // Its World ends: the system is uninstalled from it.
    ~BoardClock() override;
    platform::Nanoseconds now() const override;
    void advance(platform::Nanoseconds duration) override;
    EmulatedSystem& system() { return *system_; }

private:
    std::shared_ptr<EmulatedSystem> system_;
    sim::Ticks epoch_;
    platform::Nanoseconds target_{0};
};

}  // namespace drivers
