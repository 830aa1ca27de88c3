// The emulated board on the emulated bus, served as a UsbTarget: the
// emulated host's transfer API in the role of the host controller toward it.
//
// The board starts blank (the chip's default device, with no strings, as
// the chip shows itself) or running the bridge image; the far end of its serial line
// is one of the far-end choices (far_end_option.h). The emulated host enumerates the board when
// it attaches; a client sees it once that is done (present()), and it is
// gone from the client the moment its pull-up goes (connected() false, as
// at a renumeration).
//
// Control transfers run one at a time in the order submitted; interrupt
// transfers queue per endpoint, moving one packet at a time until a short
// packet or the client's buffer is full. A client that re-enumerates a
// device it had configured (device descriptor asked with wLength 64) has
// reset its port: the board then sees a bus reset and a new enumeration
// before that request. A pending interrupt IN can be withdrawn; a transfer
// already on the bus cannot.
#pragma once

#include "far_end_option.h"
#include "usbip_session.h"

#include "far_end_line.h"
#include "sim/board/board.h"

#include <deque>
#include <map>
#include <memory>

namespace usbip_board {

class BoardPort : public usbip::UsbTarget {
public:
    enum class Firmware { blank, bridge };

    BoardPort(Firmware firmware, const far_end::FarEndChoice& far_end);
    ~BoardPort() override;

    void run_for(sim::Ticks duration) { board_.run_for(duration); }
    // On the bus and enumerated by the emulated host: ready for a client.
    bool present() const { return host_.device_connected() && host_.enumerated(); }
    bool connected() { return board_.usb().connected(); }
    // A new client: transfers of an earlier one are forgotten.
    void new_client();
    unsigned bus_resets() const { return bus_resets_; }
    std::uint16_t vendor_id() const { return host_.device().vendor_id; }
    std::uint16_t product_id() const { return host_.device().product_id; }
    sim::PtyFarEnd* pty() { return far_end_.pty(); }
    sim::ScriptedDevice* scripted() { return far_end_.scripted(); }

    // usbip::UsbTarget
    void set_completion(Completion completion) override { completion_ = std::move(completion); }
    void submit(std::uint32_t id, const usbip::Transfer& transfer) override;
    bool withdraw(std::uint32_t id) override;

private:
    struct Request {
        std::uint32_t id = 0;
        usbip::Transfer transfer;
        std::vector<std::uint8_t> in_data;
        std::size_t out_done = 0;
        bool started = false;
    };
    using Queue = std::deque<Request>;

    void start_control(std::uint32_t id, const usbip::Transfer& transfer);
    void after_control(const usbip::Transfer& transfer, sim::usb::Result result);
    Queue& queue_of(std::uint8_t endpoint, bool in) { return pipes_[endpoint | (in ? 0x80 : 0)]; }
    void start_next(std::uint8_t endpoint, bool in);
    void next_packet(std::uint8_t endpoint, bool in);
    void finish(std::uint8_t endpoint, bool in, usbip::TransferStatus status);
    void complete(std::uint32_t id, usbip::TransferStatus status, std::vector<std::uint8_t> in_data,
                  std::size_t out_taken);

    sim::Scheduler scheduler_;
    sim::Board board_;
    sim::usb::UsbHost host_;
    drivers::FarEndLine far_end_;
    Completion completion_;
    std::uint64_t client_ = 0; // completions of an earlier client's transfers are dropped
    bool configured_by_client_ = false;
    std::map<std::uint8_t, Queue> pipes_;
    unsigned bus_resets_ = 0;
};

usbip::TransferStatus transfer_status(sim::usb::Result result);

}  // namespace usbip_board
