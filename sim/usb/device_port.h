// The device side of the emulated USB bus: what the host controller asks of a
// device, one transaction at a time, and what the device tells the host.
//
// The host (sim/usb/usb_host.h) drives the bus: bus reset, start-of-frame,
// resume signalling after a suspend, and SETUP, IN and OUT transactions to an
// address and endpoint. A device answers each transaction with a handshake
// (ACK, NAK, STALL) or not at all (`none`: not connected, another address,
// an endpoint that is not valid), as a full-speed device does. Data toggles
// travel with the data: the device reports the toggle of the packet it sends
// and receives the toggle of the packet the host sends. The device tells the
// host, through its Listener, when it attaches or detaches (its pull-up), when
// an endpoint-0 register changed so that a NAKed transaction is worth trying
// again, and when it has signalled a remote wake-up.
#pragma once

#include "sim/core/scheduler.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim::usb {

enum class Handshake : std::uint8_t { ack, nak, stall, none };

inline constexpr std::size_t max_packet = 64;

// The 8 bytes of a SETUP packet, little-endian as on the bus.
struct SetupPacket {
    std::uint8_t request_type = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    bool device_to_host() const { return request_type & 0x80; }
    std::array<std::uint8_t, 8> bytes() const
    {
        return {request_type, request, std::uint8_t(value), std::uint8_t(value >> 8),
                std::uint8_t(index), std::uint8_t(index >> 8), std::uint8_t(length), std::uint8_t(length >> 8)};
    }
    static SetupPacket from_bytes(const std::uint8_t* b)
    {
        return {b[0], b[1], std::uint16_t(b[2] | b[3] << 8), std::uint16_t(b[4] | b[5] << 8),
                std::uint16_t(b[6] | b[7] << 8)};
    }
};

class DevicePort {
public:
    struct Listener {
        virtual ~Listener() = default;
        virtual void on_connection_change(bool connected) = 0;
        // An endpoint-0 register changed: a NAKed control transaction may now succeed.
        virtual void on_endpoint_ready() = 0;
        // The device drove resume signalling from `started` for `length` ticks.
        virtual void on_resume_signal(Ticks started, Ticks length) = 0;
    };

    virtual ~DevicePort() = default;
    virtual void set_listener(Listener* listener) = 0;
    virtual bool connected() const = 0;

    // The host drives SE0 (true) or ends the reset (false).
    virtual void bus_reset(bool active) = 0;
    virtual void start_of_frame(std::uint16_t frame) = 0;
    // The host's resume signalling (K state) after a suspend begins ...
    virtual void resume_signal() = 0;
    // ... and ends (the bus is busy meanwhile, not idle).
    virtual void resume_signal_end() {}

    virtual Handshake setup(std::uint8_t address, const SetupPacket& packet) = 0;
    // IN: on ACK the device has put `length` bytes in `data` with data toggle `toggle`.
    virtual Handshake in(std::uint8_t address, std::uint8_t endpoint, std::uint8_t* data, std::size_t& length,
                         bool& toggle) = 0;
    virtual Handshake out(std::uint8_t address, std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                          bool toggle) = 0;
};

} // namespace sim::usb
