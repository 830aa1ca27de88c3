// The EZ-USB controller around the 8051 core: memory map, registers, the
// interrupt logic and the device side of the USB engine.
//
// Memory. Program and data share one RAM: 0x0000-0x1FFF is plain RAM for code
// and MOVX alike. 0x2000-0x27FF is data RAM only while ISOCTL bit 0 is set;
// otherwise, like every address the chip does not decode (0x2800-0x7B3F,
// 0x8000 up), reads give 0xFF and writes are dropped. The endpoint buffers
// 0x7B40-0x7F3F are plain RAM; the registers live at 0x7F40-0x7FFF (those
// without a model below read back what was written).
//
// Interrupts. USBIRQ, IN07IRQ and OUT07IRQ hold requests (write 1 clears);
// the core's USB interrupt (EXIF bit 4) is raised when a request whose enable
// bit is set becomes pending, when an enable is set for a pending request,
// and after a write that clears a request while another enabled one is still
// pending (so firmware that clears EXIF before USBIRQ sees every source). With
// USBBAV bit 0, entering vector 0x0043 puts the offset of the highest-priority
// pending enabled source (setup data 0x00 ... EP7 OUT 0x54) into the byte at
// 0x0045. The resume interrupt (EICON bit 4) is raised by the first bus
// activity after a suspend, and by the wake-up pin while suspended (which also
// sets USBCS bit 7).
//
// CPUCS bit 0 holds the 8051 in reset (the board does not run it); clearing
// it resets the core, which starts at 0x0000. Only the host's firmware-load
// request writes bit 0; the 8051's own writes change bit 3 alone, the doubled
// clock. The 8051's reset does not reset the USB engine.
//
// USB engine. On the bus while USBCS bit 2 (drive the disconnect pin) is set
// and bit 3 (disconnect) is clear; the chip leaves power-on reset with
// USBCS = 0x04, on the bus. Device address, data toggles and endpoint-0 state
// are reset by a bus reset and by leaving the bus; EP1 IN / EP2 OUT buffers,
// busy, stall and valid bits, and every enable, are not. 3 ms without SOF or
// other traffic while on the bus (not during a bus reset or the host's resume
// signalling) raises the suspend request (USBIRQ bit 3).
//
// Endpoint 0: a SETUP clears stall and busy bits and ends a descriptor send,
// and raises the setup-token request. The chip serves by itself, without the
// firmware: the firmware-load request 0xA0 (bmRequestType 0x40 writes, 0xC0
// reads, wValue = address; 0x0000-0x1FFF, the endpoint buffers and CPUCS;
// other addresses read 0xFF and drop writes), SET_ADDRESS (applied after its
// status stage), and, while USBCS bit 1 (RENUM) is 0, every request from its
// default descriptors (see default_device.h). Any other request goes to the
// firmware: SETUPDAT holds it, EP0CS bit 1 (status held) is set and the
// setup-data request is raised; the status stage is NAKed until the firmware
// writes 1 to EP0CS bit 1. A write of SUDPTRL sends the descriptor at SUDPTR
// by itself (length from bLength, or wTotalLength for type 2, cut to wLength;
// 64-byte packets, a zero-length packet when the data ends on a packet
// boundary short of wLength) and then completes the status stage.
//
// EP1 IN: IN1BC arms the endpoint with IN1BUF (busy = IN1CS bit 1); the host's
// IN takes it, clears busy and sets IN07IRQ bit 1. EP2 OUT: OUT2CS bit 1
// (busy) is set while the firmware holds no packet. The endpoint comes out of
// power-on reset armed. A packet received goes to OUT2BUF with its count in
// OUT2BC, clears busy and sets OUT07IRQ bit 2; a write to OUT2BC gives the
// buffer back. With USBPAIR bit 3 the engine has a second buffer: one more
// packet is accepted (ACKed) while the firmware holds one; giving the first
// back then moves the second into OUT2BUF at once (busy stays clear, the
// request is raised again), and only then is a further packet accepted.
// Without the pairing, or with both buffers full, OUT packets are NAKed.
// Busy bits are read only. Endpoints whose IN07VAL/OUT07VAL bit is clear do
// not answer; after power-on only endpoint 0 is valid. The other endpoints,
// which the bridge does not use, only NAK or (with their stall bit) STALL;
// SUDPTR may point anywhere (the descriptor send reads as MOVX would, and
// shows EP0CS IN busy until its last packet is taken). Each endpoint
// has a data toggle: a packet with the wrong toggle is ACKed and dropped.
// TOGCTL selects an endpoint (bits 0-2, bit 4 IN), shows its toggle in bit 7,
// and resets (bit 5) or sets (bit 6) it.
//
// USBBAV bit 1 arms the breakpoint at BPADDRH:L: reaching it sets bit 3 (write
// 1 clears); in pulse mode (bit 2) bit 3 and the BKPT pin fall again 8 ticks
// later. The 8051 is not stopped. While bit 3 stays set outside pulse mode a
// hit changes nothing, so the core's breakpoint is taken back until the
// firmware clears the bit: the 8051 runs past the address at full speed.
#pragma once

#include "sim/core/cpu8051.h"
#include "sim/core/scheduler.h"
#include "sim/ezusb/default_device.h"
#include "sim/ezusb/port_c.h"
#include "sim/ezusb/registers.h"
#include "sim/usb/device_port.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim::ezusb {

class Controller : public usb::DevicePort {
public:
    // A span of resume signalling the chip drove (USBCS bit 0 set to clear).
    struct ResumeSignal {
        Ticks started;
        Ticks length;
    };

    Controller(Scheduler& scheduler, Cpu8051& cpu, std::uint8_t* memory /* 64 KiB */);

    // The 8051's external-data accesses to the pages the chip decodes itself.
    std::uint8_t xdata_read(std::uint16_t addr) // inline: the firmware's polling loop reads registers
    {
        return addr >= 0x7F40 && addr < 0x8000 ? read_register(addr) : peek(addr);
    }
    void xdata_write(std::uint16_t addr, std::uint8_t value);
    void on_interrupt_vector(std::uint16_t vector);
    void on_breakpoint(std::uint16_t pc);

    // The path of the firmware-load request (and of a board fixture loading
    // an image): internal RAM, the endpoint buffers and CPUCS.
    std::uint8_t load_read(std::uint16_t addr) const;
    void load_write(std::uint16_t addr, std::uint8_t value);

    bool cpu_held() const { return cpucs_ & CPUCS_RESET; }
    // Heard when the 8051 leaves reset, after the core's own registers are
    // reset: the board resets the 8051's peripherals (serial port 0, Timer 2).
    void on_cpu_reset(std::function<void()> listener) { cpu_reset_listener_ = std::move(listener); }
    PortC& port_c() { return port_c_; }
    DefaultDevice& default_device() { return default_device_; }

    // The board's wake-up pin (active = pulled low).
    void set_wakeup_pin(bool active);

    std::uint8_t address() const { return address_; }
    bool suspended() const { return bus_idle_; }
    bool breakpoint_pin() const { return breakpoint_pin_; }
    std::uint64_t breakpoint_hits() const { return breakpoint_hits_; }
    const std::vector<ResumeSignal>& resume_signals() const { return resume_signals_; }

    // usb::DevicePort
    void set_listener(Listener* listener) override { listener_ = listener; }
    bool connected() const override { return connected_; }
    void bus_reset(bool active) override;
    void start_of_frame(std::uint16_t frame) override;
    void resume_signal() override;
    void resume_signal_end() override;
    usb::Handshake setup(std::uint8_t address, const usb::SetupPacket& packet) override;
    usb::Handshake in(std::uint8_t address, std::uint8_t endpoint, std::uint8_t* data, std::size_t& length,
                      bool& toggle) override;
    usb::Handshake out(std::uint8_t address, std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                       bool toggle) override;

private:
    // Who carries out the current control transfer.
    enum class Ep0Owner : std::uint8_t { none, firmware, chip };

    std::uint8_t read_register(std::uint16_t addr);
    void write_register(std::uint16_t addr, std::uint8_t value);
    void write_cpucs(std::uint8_t value, bool from_host);
    void write_usbcs(std::uint8_t value);
    void update_breakpoint();
    void update_connection();

    // Interrupt requests.
    void request(std::uint8_t& irq, std::uint8_t enable, std::uint8_t bit);
    void clear_requests(std::uint8_t& irq, std::uint8_t bits);
    bool enabled_request_pending() const;
    void raise_usb() { cpu_.raise(Cpu8051::Irq::usb); }

    // Bus activity, suspend and resume.
    void bus_activity();
    void check_idle();
    void reset_usb_state();

    // Endpoint 0.
    usb::Handshake ep0_in(std::uint8_t* data, std::size_t& length, bool& toggle);
    usb::Handshake ep0_out(const std::uint8_t* data, std::size_t length, bool toggle);
    void start_descriptor_send();
    void finish_control();
    void endpoint_ready() { if (listener_) listener_->on_endpoint_ready(); }
    usb::SetupPacket current_setup() const;

    // Hand the armed IN buffer of an endpoint to the host.
    usb::Handshake send_armed(int endpoint, std::uint16_t buffer, std::uint8_t count, bool& busy, std::uint8_t* data,
                              std::size_t& length, bool& toggle);
    // The toggle of the next IN packet of an endpoint (then flipped).
    bool next_in_toggle(int endpoint)
    {
        bool t = in_toggle_[endpoint];
        in_toggle_[endpoint] = !t;
        return t;
    }

    // Endpoint 2 OUT.
    void out2_give_back();

    std::uint8_t peek(std::uint16_t addr) const;

    Scheduler& scheduler_;
    Cpu8051& cpu_;
    std::uint8_t* memory_;
    PortC port_c_;
    DefaultDevice default_device_;
    std::function<void()> cpu_reset_listener_;
    Listener* listener_ = nullptr;

    std::uint8_t cpucs_ = CPUCS_RESET;
    std::uint8_t isoctl_ = 0;
    std::uint8_t usbirq_ = 0, in07irq_ = 0, out07irq_ = 0;
    std::uint8_t usbien_ = 0, in07ien_ = 0, out07ien_ = 0;
    std::uint8_t usbbav_ = 0;
    std::uint16_t bp_addr_ = 0;
    bool bp_armed_ = false;
    std::uint16_t bp_armed_addr_ = 0;
    bool breakpoint_pin_ = false;
    std::uint64_t breakpoint_hits_ = 0;
    std::uint8_t usbcs_ = 0x04;
    std::uint8_t togctl_ = 0;
    std::uint8_t usbpair_ = 0;
    std::uint8_t in07val_ = 0x01, out07val_ = 0x01;
    std::uint16_t frame_ = 0;

    // Bus state.
    bool connected_ = true;
    bool in_reset_ = false;
    bool in_resume_ = false; // the host drives resume signalling
    bool bus_idle_ = false;
    Ticks last_activity_ = 0;
    Scheduler::EventId idle_event_ = 0;
    bool idle_event_pending_ = false;
    bool wakeup_pin_ = false;
    Ticks resume_started_ = 0;
    std::vector<ResumeSignal> resume_signals_;
    std::uint8_t address_ = 0;
    std::array<bool, 8> in_toggle_{}, out_toggle_{};

    // Endpoint 0.
    Ep0Owner ep0_owner_ = Ep0Owner::none;
    bool ep0_stall_ = false, ep0_hsnak_ = false, in0_busy_ = false, out0_busy_ = false;
    std::uint8_t in0bc_ = 0, out0bc_ = 0;
    std::uint8_t sudptr_high_ = 0;
    bool auto_active_ = false, auto_zlp_ = false, auto_done_ = false;
    std::uint16_t auto_addr_ = 0, auto_remaining_ = 0;
    // A request the chip serves: its answer, the load address, the address
    // to take after the status stage.
    bool chip_stall_ = false;
    std::vector<std::uint8_t> chip_reply_;
    std::size_t chip_sent_ = 0;
    bool chip_load_ = false;
    std::uint16_t chip_load_addr_ = 0;
    bool pending_address_ = false;
    std::uint8_t new_address_ = 0;

    // Endpoint 1 IN and 2 OUT.
    bool in1_busy_ = false, in1_stall_ = false;
    std::uint8_t in1bc_ = 0;
    bool out2_held_ = false, out2_stall_ = false; // held: the firmware has a packet in OUT2BUF
    std::uint8_t out2bc_ = 0;
    bool out2_second_full_ = false;
    std::uint8_t out2_second_length_ = 0;
    std::array<std::uint8_t, usb::max_packet> out2_second_{};
};

} // namespace sim::ezusb
