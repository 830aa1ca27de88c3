// The controller's USB side: the transactions the emulated host sends, as the
// chip's serial interface engine answers them.
#include "sim/ezusb/controller.h"
#include "sim/usb/usb_protocol.h"

#include <algorithm>
#include <cstring>

namespace sim::ezusb {

namespace {

constexpr std::uint8_t firmware_load = 0xA0;   // the chip's own vendor request

} // namespace

// Reads back what setup() stored at SETUPDAT, so the later stages of a transfer take their
// direction and length from there.
usb::SetupPacket Controller::current_setup() const { return usb::SetupPacket::from_bytes(memory_ + SETUPDAT); }

// in_reset_ keeps setup(), in() and out() silent until the reset ends; the USB state is cleared
// when it begins, not when it ends.
void Controller::bus_reset(bool active)
{
    if (!connected_) return;
    in_reset_ = active;
    bus_activity();
    if (active) {
        reset_usb_state();
        request(usbirq_, usbien_, USBIRQ_URES);
    }
}

void Controller::start_of_frame(std::uint16_t frame)
{
    if (!connected_) return;
    bus_activity();
    // USB frame numbers have 11 bits, so 0x0800 becomes 0.
    frame_ = frame & 0x07FF;
    request(usbirq_, usbien_, USBIRQ_SOF);
}

void Controller::resume_signal()
{
    if (!connected_) return;
    in_resume_ = true;
    bus_activity();
}

// Clears the flag even while disconnected, so a disconnect in mid-resume does not leave in_resume_
// set.
void Controller::resume_signal_end()
{
    in_resume_ = false;
    if (connected_) bus_activity();
}

// Starts a control transfer: drops what the last one left behind, then records in ep0_owner_ who
// answers the rest, which ep0_in() and ep0_out() follow. A stalled endpoint 0 still accepts SETUP,
// which is how the host gets out of the stall.
usb::Handshake Controller::setup(std::uint8_t address, const usb::SetupPacket& packet)
{
    if (!connected_ || address != address_ || in_reset_) return usb::Handshake::none;
    bus_activity();
    auto bytes = packet.bytes();
    std::memcpy(memory_ + SETUPDAT, bytes.data(), bytes.size());
    in_toggle_[0] = out_toggle_[0] = true; // the data stage starts with DATA1
    ep0_stall_ = ep0_hsnak_ = in0_busy_ = out0_busy_ = false;
    auto_active_ = auto_done_ = auto_zlp_ = false;
    chip_stall_ = chip_load_ = false;
    chip_reply_.clear();
    chip_sent_ = 0;
    pending_address_ = false;
    request(usbirq_, usbien_, USBIRQ_SUTOK);

    bool load = packet.request == firmware_load &&
                (packet.request_type == usb::request_vendor || packet.request_type == (usb::request_in | usb::request_vendor));
    // Load requests and SET_ADDRESS are tested before RENUM, so the chip answers them even when
    // the firmware handles the other requests.
    if (load) {
        ep0_owner_ = Ep0Owner::chip;
        chip_load_addr_ = packet.value;
        if (packet.device_to_host()) {
            // The whole reply is read now. The cast wraps the address: value 0xFFFF with length 2
            // reads 0xFFFF, then 0x0000.
            for (unsigned i = 0; i < packet.length; ++i)
                chip_reply_.push_back(load_read(std::uint16_t(packet.value + i)));
        } else {
            chip_load_ = true;
        }
    } else if (packet.request_type == usb::to_device && packet.request == usb::set_address) {
        ep0_owner_ = Ep0Owner::chip;
        // Only noted here: the status stage still comes to the old address, so finish_control()
        // makes the change.
        pending_address_ = true;
        new_address_ = std::uint8_t(packet.value & 0x7F);
    } else if (!(usbcs_ & USBCS_RENUM)) {
        ep0_owner_ = Ep0Owner::chip;
        DefaultDevice::Answer a = default_device_.answer(packet);
        chip_stall_ = a.stall;
        chip_reply_ = std::move(a.data);
    } else {
        ep0_owner_ = Ep0Owner::firmware;
        // Holds the status stage off with NAK while the firmware works on the request.
        ep0_hsnak_ = true;
        request(usbirq_, usbien_, USBIRQ_SUDAV);
    }
    return usb::Handshake::ack;
}

// Another address, a reset or an endpoint not enabled in in07val_ gets silence rather than NAK.
// Besides endpoint 0 only endpoint 1 sends data; 2 to 7 answer STALL or NAK.
usb::Handshake Controller::in(std::uint8_t address, std::uint8_t endpoint, std::uint8_t* data, std::size_t& length,
                              bool& toggle)
{
    if (!connected_ || address != address_ || in_reset_ || endpoint > 7) return usb::Handshake::none;
    if (!(in07val_ >> endpoint & 1)) return usb::Handshake::none;
    bus_activity();
    if (endpoint == 0) return ep0_in(data, length, toggle);
    if (endpoint != 1) return memory_[in_cs(endpoint)] & EPCS_STALL ? usb::Handshake::stall : usb::Handshake::nak;
    if (in1_stall_) return usb::Handshake::stall;
    if (!in1_busy_) return usb::Handshake::nak;
    return send_armed(1, IN1BUF, in1bc_, in1_busy_, data, length, toggle);
}

// Sends the packet armed in an endpoint's buffer. busy refers to that endpoint's own flag;
// clearing it makes the next IN a NAK until the buffer is armed again.
usb::Handshake Controller::send_armed(int endpoint, std::uint16_t buffer, std::uint8_t count, bool& busy,
                                      std::uint8_t* data, std::size_t& length, bool& toggle)
{
    // The host hears `count` bytes; only the buffer's 64 are handed over.
    length = count;
    std::memcpy(data, memory_ + buffer, std::min<std::size_t>(count, usb::max_packet));
    toggle = next_in_toggle(endpoint);
    busy = false;
    request(in07irq_, in07ien_, std::uint8_t(1u << endpoint));
    return usb::Handshake::ack;
}

usb::Handshake Controller::out(std::uint8_t address, std::uint8_t endpoint, const std::uint8_t* data,
                               std::size_t length, bool toggle)
{
    if (!connected_ || address != address_ || in_reset_ || endpoint > 7) return usb::Handshake::none;
    if (!(out07val_ >> endpoint & 1)) return usb::Handshake::none;
    bus_activity();
    length = std::min(length, usb::max_packet);
    if (endpoint == 0) return ep0_out(data, length, toggle);
    if (endpoint != 2) return memory_[out_cs(endpoint)] & EPCS_STALL ? usb::Handshake::stall : usb::Handshake::nak;
    if (out2_stall_) return usb::Handshake::stall;
    bool paired = usbpair_ & USBPAIR_PR2OUT;
    // The NAK leaves the toggle alone, so the host's retry still matches. Unpaired, one held
    // packet is the limit; paired, a second may wait.
    if (out2_held_ && (!paired || out2_second_full_)) return usb::Handshake::nak;
    if (toggle != out_toggle_[2]) return usb::Handshake::ack; // a repeat of a packet already taken
    out_toggle_[2] = !out_toggle_[2];
    if (!out2_held_) {
        std::memcpy(memory_ + OUT2BUF, data, length);
        out2bc_ = std::uint8_t(length);
        out2_held_ = true;
        request(out07irq_, out07ien_, 0x04);
    } else {
        // Kept out of OUT2BUF and without an interrupt, so the packet being read there stays
        // intact.
        std::memcpy(out2_second_.data(), data, length);
        out2_second_length_ = std::uint8_t(length);
        out2_second_full_ = true;
    }
    return usb::Handshake::ack;
}

// Ends the hold on OUT2BUF. A waiting second packet moves in at once and raises its interrupt,
// with out2_held_ still set; otherwise the endpoint becomes free.
void Controller::out2_give_back()
{
    if (!out2_held_) return;
    if (out2_second_full_) {
        std::memcpy(memory_ + OUT2BUF, out2_second_.data(), out2_second_length_);
        out2bc_ = out2_second_length_;
        out2_second_full_ = false;
        request(out07irq_, out07ien_, 0x04);
    } else {
        out2_held_ = false;
    }
}

// ---- endpoint 0 ---------------------------------------------------------------

void Controller::finish_control()
{
    if (pending_address_) address_ = new_address_;
    pending_address_ = false;
    // With no owner, endpoint 0 answers STALL until the next SETUP.
    ep0_owner_ = Ep0Owner::none;
}

// Takes data from the chip's reply, a running descriptor send or the packet armed in IN0BUF, in
// that order. Without an IN data stage the token is the status stage, answered with an empty DATA1
// packet.
usb::Handshake Controller::ep0_in(std::uint8_t* data, std::size_t& length, bool& toggle)
{
    usb::SetupPacket s = current_setup();
    bool data_stage = s.device_to_host() && s.length > 0;
    if (ep0_owner_ == Ep0Owner::chip) {
        if (chip_stall_) return usb::Handshake::stall;
        if (!data_stage) { // status stage of a request without IN data
            length = 0;
            toggle = true;
            finish_control();
            return usb::Handshake::ack;
        }
        // The min keeps the subtraction from wrapping below zero. A 100-byte reply goes out as 64,
        // then 36, then empty packets.
        std::size_t left = chip_reply_.size() - std::min(chip_sent_, chip_reply_.size());
        length = std::min(left, usb::max_packet);
        std::memcpy(data, chip_reply_.data() + chip_sent_, length);
        chip_sent_ += length;
        toggle = next_in_toggle(0);
        return usb::Handshake::ack;
    }
    if (ep0_owner_ == Ep0Owner::none) return usb::Handshake::stall;
    if (ep0_stall_) return usb::Handshake::stall;
    if (!data_stage) {
        if (ep0_hsnak_) return usb::Handshake::nak;
        length = 0;
        toggle = true;
        finish_control();
        return usb::Handshake::ack;
    }
    if (auto_active_) {
        length = std::min<std::size_t>(auto_remaining_, usb::max_packet);
        for (std::size_t i = 0; i < length; ++i) data[i] = peek(std::uint16_t(auto_addr_ + i));
        auto_addr_ = std::uint16_t(auto_addr_ + length);
        auto_remaining_ = std::uint16_t(auto_remaining_ - length);
        // After a full last packet with auto_zlp_ set the send stays active with 0 bytes left; the
        // next IN then carries the empty packet and ends it.
        if (auto_remaining_ == 0 && !(length == usb::max_packet && auto_zlp_)) {
            auto_active_ = false;
            auto_done_ = true;
            in0_busy_ = false;
        }
        toggle = next_in_toggle(0);
        request(in07irq_, in07ien_, 0x01);
        return usb::Handshake::ack;
    }
    if (!in0_busy_) return usb::Handshake::nak;
    return send_armed(0, IN0BUF, in0bc_, in0_busy_, data, length, toggle);
}

// For a request with IN data or no data, an OUT token is the status stage and ends the transfer;
// otherwise it brings data for the request's owner.
usb::Handshake Controller::ep0_out(const std::uint8_t* data, std::size_t length, bool toggle)
{
    usb::SetupPacket s = current_setup();
    bool status_stage = s.device_to_host() || s.length == 0;
    if (ep0_owner_ == Ep0Owner::chip) {
        if (chip_stall_) return usb::Handshake::stall;
        if (status_stage) {
            finish_control();
            return usb::Handshake::ack;
        }
        // A wrong toggle marks a repeat: acknowledged so the host moves on, but not stored.
        if (toggle != out_toggle_[0]) return usb::Handshake::ack;
        out_toggle_[0] = !out_toggle_[0];
        // The address runs on across packets, so a load longer than 64 bytes lands in one piece.
        // Data of other requests the chip answers is dropped.
        if (chip_load_)
            for (std::size_t i = 0; i < length; ++i) load_write(chip_load_addr_++, data[i]);
        return usb::Handshake::ack;
    }
    if (ep0_owner_ == Ep0Owner::none) return usb::Handshake::stall;
    if (ep0_stall_) return usb::Handshake::stall;
    if (status_stage) {
        if (ep0_hsnak_ && !auto_done_) return usb::Handshake::nak;
        finish_control();
        return usb::Handshake::ack;
    }
    // For OUT, busy means armed to receive. setup() clears it, so data waits until the buffer is
    // armed for this transfer.
    if (!out0_busy_) return usb::Handshake::nak;
    if (toggle != out_toggle_[0]) return usb::Handshake::ack;
    out_toggle_[0] = !out_toggle_[0];
    std::memcpy(memory_ + OUT0BUF, data, length);
    out0bc_ = std::uint8_t(length);
    out0_busy_ = false;
    request(out07irq_, out07ien_, 0x01);
    return usb::Handshake::ack;
}

// Prepares the send that ep0_in() then carries out packet by packet, starting at auto_addr_.
void Controller::start_descriptor_send()
{
    usb::SetupPacket s = current_setup();
    std::uint16_t p = auto_addr_;
    // A configuration descriptor's first byte counts only itself, so the total at offset 2, low
    // byte first, is used: 0x22 0x00 gives 34 bytes.
    std::uint16_t length = peek(std::uint16_t(p + 1)) == usb::descriptor_configuration
                               ? std::uint16_t(peek(std::uint16_t(p + 2)) | peek(std::uint16_t(p + 3)) << 8)
                               : peek(p);
    length = std::min(length, s.length);
    auto_remaining_ = length;
    // An empty packet must mark the end when full packets stop short of what the host asked: 64
    // bytes of 255 need it, 64 of 64 do not.
    auto_zlp_ = length % usb::max_packet == 0 && length < s.length;
    auto_active_ = true;
    auto_done_ = false;
    in0_busy_ = true;
    // True only when the host asked for 0 bytes; an empty descriptor with a nonzero request has
    // auto_zlp_ set.
    if (length == 0 && !auto_zlp_) {
        auto_active_ = false;
        auto_done_ = true;
        in0_busy_ = false;
    }
}

} // namespace sim::ezusb
