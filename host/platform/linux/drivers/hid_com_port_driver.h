// The HID virtual-COM-port driver (the one TazlinInst installs) as the host's
// Linux build sees it, on the emulated USB host.
//
// Listing. When the host enumerates the bridge (vendor 0x04B4, product
// 0x5502) the driver waits listing_delay (1.5 s of emulated time by default:
// a real driver takes a second or two to load the HID stack, start its
// device and publish the port) and then lists "\Device\Tazlin0" = "COM<n>"
// in the serial-port map of the registry it is bound to. When the bridge
// leaves the bus the value goes away again (a pending listing is dropped).
// A registry bound while the port is listed gets the value at once.
//
// The port (HidComPort, a platform::Device behind \\.\COM<n>, also usable
// directly as by board-sim):
//   - open fails with ERROR_FILE_NOT_FOUND while the port is not listed and
//     with ERROR_ACCESS_DENIED while another open holds it; an open starts
//     polling EP1 IN (every 1 ms) with an empty receive queue;
//   - SetCommState sends the speed to the board at once: SET_REPORT of the
//     5-byte feature report (bytes 0-3 the speed in bits per second,
//     little-endian, so byte 1 holds bits 8-15; byte 4 0x03 = 8N1); it fails
//     for a frame other than 8N1 (the board has no other) or when the board
//     refuses the request; the DCB is kept only when it succeeded;
//   - WriteFile queues the bytes and returns; OUT reports on EP2 OUT carry
//     them (up to 62 a report) as fast as the board accepts them. When more
//     than the output queue (SetupComm's size, 4096 by default) waits, the
//     write runs the board until there is room again, for at most 5 s of
//     emulated time, then fails as a write timeout;
//   - IN reports fill the receive queue; ClearCommError reports it in
//     cbInQue (and the bytes not yet sent in cbOutQue), no error flags;
//     ReadFile takes at most the bytes waiting and does not wait for more
//     (as with ReadIntervalTimeout = MAXDWORD). The queue holds SetupComm's
//     input size (4096 by default, at least 128): when one more report might
//     not fit, the driver stops collecting IN reports until ReadFile has made
//     room, so the board keeps the bytes (its own flow control) instead of
//     the driver dropping them;
//   - EscapeCommFunction SETRTS/CLRRTS/SETDTR/CLRDTR set bits 1 (RTS) and 0
//     (DTR) of the OUT reports' flags byte, which the bridge ignores;
//   - once the bridge leaves the bus, every call on an open port fails until
//     it is closed.
// Everything runs on the board's scheduler in the one emulation thread.
#pragma once

#include "world.h"
#include "sim/hid/bridge_hid_client.h"
#include "sim/usb/usb_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace drivers {

class HidComPortDriver;

class HidComPort : public platform::Device {
public:
    explicit HidComPort(HidComPortDriver& driver);

    LONG open(DWORD access, DWORD share_mode) override;
    void close() override;
    bool read(uint8_t* buffer, DWORD count, DWORD& done) override;
    bool write(const uint8_t* bytes, DWORD count, DWORD& done) override;
    bool setup_comm(DWORD in_queue, DWORD out_queue) override;
    bool get_comm_state(DCB& dcb) override;
    bool set_comm_state(const DCB& dcb) override;
    bool set_comm_mask(DWORD mask) override;
    bool escape_comm_function(DWORD function) override;
    bool clear_comm_error(DWORD& errors, COMSTAT& status) override;

    bool held() const { return client_ != nullptr; }
    // The HID client of the open port (null while closed), for tests.
    sim::hid::BridgeHidClient* client() { return client_.get(); }

private:
    friend class HidComPortDriver;
    // The bridge left the bus: calls fail until the port is closed.
    void device_gone() { gone_ = true; }
    bool usable() const { return client_ && !gone_; }
    void update_flags();
    // Stop collecting IN reports while the next one might not fit, and go on
    // once there is room.
    void on_in_report(const uint8_t* report, size_t length);
    void resume_receiving_if_room();

    HidComPortDriver& driver_;
    std::unique_ptr<sim::hid::BridgeHidClient> client_;
    bool gone_ = false;
    DCB dcb_{};
    DWORD in_queue_ = 4096;
    DWORD out_queue_ = 4096;
    bool receive_paused_ = false;
    bool rts_ = false;
    bool dtr_ = false;
};

class HidComPortDriver {
public:
    static constexpr std::uint16_t bridge_vendor_id = sim::hid::bridge_vendor_id;
    static constexpr std::uint16_t bridge_product_id = sim::hid::bridge_product_id;
    static constexpr sim::Ticks default_listing_delay = 1500 * sim::ticks_per_ms;
    static constexpr const char* device_name = "\\Device\\Tazlin0";
    static constexpr const char* serial_map = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

    HidComPortDriver(sim::Scheduler& scheduler, sim::usb::UsbHost& host, int com_number,
                     sim::Ticks listing_delay = default_listing_delay);
    ~HidComPortDriver();
    HidComPortDriver(const HidComPortDriver&) = delete;
    HidComPortDriver& operator=(const HidComPortDriver&) = delete;

    // List the port in this registry from now on (null: in none).
    void bind_registry(platform::Registry* registry);
    int com_number() const { return com_number_; }
    // "\\.\COM<n>", the name the port opens under.
    std::string port_path() const;
    bool listed() const { return listed_; }
    std::shared_ptr<HidComPort> port() { return port_; }
    sim::usb::UsbHost& host() { return host_; }
    // Heard each time the port is listed or taken away.
    void on_listing_change(std::function<void(bool listed)> listener) { listener_ = std::move(listener); }

private:
    void bridge_arrived();
    void bridge_left();
    void set_listed(bool listed);

    sim::Scheduler& scheduler_;
    sim::usb::UsbHost& host_;
    int com_number_;
    sim::Ticks listing_delay_;
    platform::Registry* registry_ = nullptr;
    bool listed_ = false;
    bool listing_pending_ = false;
    sim::Scheduler::EventId listing_event_ = 0;
    std::shared_ptr<HidComPort> port_;
    std::function<void(bool)> listener_;
    // Cleared by the destructor: the host's listeners outlive us.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace drivers
