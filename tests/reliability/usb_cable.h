// A USB cable between the emulated host and the board that a test can pull
// out and put back: pulled, the board is off the bus for the host (no
// answer to any transaction, a detach) while it keeps its power and goes
// on running, as with a data line cut or a hub port switched off; put back,
// the host sees the board attach again and enumerates it.
#pragma once

#include "sim/usb/device_port.h"

namespace reliability {

class UsbCable : public sim::usb::DevicePort, private sim::usb::DevicePort::Listener {
public:
    explicit UsbCable(sim::usb::DevicePort& board) : board_(board) { board_.set_listener(this); }

    void pull()
    {
        if (pulled_) return;
        bool was_connected = connected();
        pulled_ = true;
        if (was_connected && host_) host_->on_connection_change(false);
    }
    void put_back()
    {
        if (!pulled_) return;
        pulled_ = false;
        if (connected() && host_) host_->on_connection_change(true);
    }
    bool pulled() const { return pulled_; }

    // DevicePort, toward the host
    void set_listener(sim::usb::DevicePort::Listener* listener) override { host_ = listener; }
    bool connected() const override { return !pulled_ && board_.connected(); }
    void bus_reset(bool active) override { if (!pulled_) board_.bus_reset(active); }
    void start_of_frame(std::uint16_t frame) override { if (!pulled_) board_.start_of_frame(frame); }
    void resume_signal() override { if (!pulled_) board_.resume_signal(); }
    void resume_signal_end() override { if (!pulled_) board_.resume_signal_end(); }
    sim::usb::Handshake setup(std::uint8_t address, const sim::usb::SetupPacket& packet) override
    {
        return pulled_ ? sim::usb::Handshake::none : board_.setup(address, packet);
    }
    sim::usb::Handshake in(std::uint8_t address, std::uint8_t endpoint, std::uint8_t* data, std::size_t& length,
                           bool& toggle) override
    {
        return pulled_ ? sim::usb::Handshake::none : board_.in(address, endpoint, data, length, toggle);
    }
    sim::usb::Handshake out(std::uint8_t address, std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                            bool toggle) override
    {
        return pulled_ ? sim::usb::Handshake::none : board_.out(address, endpoint, data, length, toggle);
    }

private:
    // Listener, from the board: passed on while the cable is in.
    void on_connection_change(bool connected) override { if (!pulled_ && host_) host_->on_connection_change(connected); }
    void on_endpoint_ready() override { if (!pulled_ && host_) host_->on_endpoint_ready(); }
    void on_resume_signal(sim::Ticks started, sim::Ticks length) override
    {
        if (!pulled_ && host_) host_->on_resume_signal(started, length);
    }

    sim::usb::DevicePort& board_;
    sim::usb::DevicePort::Listener* host_ = nullptr;
    bool pulled_ = false;
};

} // namespace reliability
