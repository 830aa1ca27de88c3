// The emulated USB host: a host controller with one root port, and the part
// of an operating system's USB stack that enumerates a device, on the board's
// scheduler (emulated time).
//
// Bus. When the device attaches (its pull-up appears) the host waits 100 ms,
// resets the bus for 10 ms, waits 10 ms more and enumerates. While the port is
// enabled a start-of-frame goes out every 1 ms; suspend() stops them (the
// device sees an idle bus), resume() drives 20 ms of resume signalling and
// starts them again. A remote wake-up signalled by the device is recorded
// with its length and answered with resume(). A detach ends every transfer.
//
// Enumeration, in the order of Windows (the default) or of Linux:
// - Windows: GET_DESCRIPTOR device with wLength 64 at address 0, SET_ADDRESS
//   (addresses 1, 2, ... one per enumeration), 2 ms later the device
//   descriptor again (18), the configuration with wLength 9, then 0xFF, then
//   its wTotalLength, string 0 and each string the device descriptor names
//   (wLength 255, language 0x0409; a stalled string is skipped),
//   SET_CONFIGURATION with the first configuration's value, and for each HID
//   interface SET_IDLE (a stall is accepted) and its report descriptor
//   (wLength = wDescriptorLength + 0x40).
// - Linux: the device descriptor with wLength 64, a second bus reset,
//   SET_ADDRESS, the device descriptor (18), the configuration with wLength 9
//   then wTotalLength, the strings (each tried up to three times), then as
//   above but the report descriptor with its exact length.
// The configuration is parsed as the kernel parses it (configuration_parser.h);
// its warnings are logged. Then the attach listeners hear of the device.
//
// Transfers. Control transfers run one at a time in the order submitted: the
// SETUP, the data stage in 64-byte packets (an IN data stage ends at wLength
// or a short packet), the status stage, each a transaction of its own. The
// status stage of a control write comes in the transaction after its data
// stage, as on a root port of an idle controller; set_status_stage_delay
// holds it back longer (a frame: a full-speed device behind a hub, whose
// split transactions finish the status stage in a later frame, or a busy
// controller), and a device that leaves the bus meanwhile fails the transfer. A NAKed transaction is tried again as
// soon as the device changes an endpoint-0 register, and at each frame; the
// transfer fails with `timeout` 5 s after it began (configurable), `stall` on
// a STALL, `no_response` after three transactions without an answer. Interrupt
// transfers are one packet each (up to 64 bytes) and are tried at the
// endpoint's bInterval, in frames: a NAK waits for the next interval. A poller
// keeps one IN transfer pending on an endpoint and hands each packet over.
// Data toggles are kept per pipe; a packet with the wrong toggle is dropped.
// As real host stacks do, a device that sends more than wLength in a data
// stage, or a packet longer than bMaxPacketSize0 or the endpoint's
// wMaxPacketSize, fails the transfer with `overflow` (babble). A successful
// SET_CONFIGURATION or SET_INTERFACE returns the host's toggles of the
// endpoints concerned to DATA0.
// Steady-state interrupt traffic allocates nothing.
//
// The log is plain text, one line per event with the time in milliseconds:
// attach/detach, resets, each control transfer with its SETUP bytes, result
// and data in hex, interrupt transfers (unless switched off), suspend, resume.
#pragma once

#include "sim/core/scheduler.h"
#include "sim/usb/device_port.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim::usb {

enum class Result : std::uint8_t { ok, stall, timeout, no_response, abandoned, cancelled, disconnected, overflow };
const char* to_string(Result result);

struct EndpointInfo {
    std::uint8_t address = 0; // bit 7 IN
    std::uint8_t attributes = 0;
    std::uint16_t max_packet = 0;
    std::uint8_t interval = 0;
};

// What enumeration learnt of the device.
struct DeviceInfo {
    std::uint8_t address = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::vector<std::uint8_t> device_descriptor;
    std::vector<std::uint8_t> configuration; // the whole configuration block
    std::map<std::uint8_t, std::string> strings; // index -> text (low bytes of the code units)
    std::vector<std::uint8_t> report_descriptor;
    std::vector<EndpointInfo> endpoints;
    bool hid = false;
    Result set_idle_result = Result::ok;
    std::vector<std::string> configuration_warnings; // as the Linux kernel words them
};

enum class EnumerationOrder : std::uint8_t { windows, linux };

struct ControlOptions {
    Ticks timeout = 5 * ticks_per_second;
    // Send the SETUP and then nothing more: the transfer ends as `abandoned`
    // with the device waiting for a data stage that never comes.
    bool abandon_data_stage = false;
};

class UsbHost : private DevicePort::Listener {
public:
    using ControlDone = std::function<void(Result, const std::vector<std::uint8_t>& data)>;
    using TransferDone = std::function<void(Result, const std::uint8_t* data, std::size_t length)>;
    using DeviceListener = std::function<void(const DeviceInfo&)>;
    // Runs the emulation until `done` returns true or `timeout` ticks pass;
    // returns whether `done` became true (the board provides it).
    using Runner = std::function<bool(const std::function<bool()>& done, Ticks timeout)>;

    static constexpr Ticks attach_debounce = 100 * ticks_per_ms;
    static constexpr Ticks reset_length = 10 * ticks_per_ms;
    static constexpr Ticks reset_recovery = 10 * ticks_per_ms;
    static constexpr Ticks resume_length = 20 * ticks_per_ms;
    static constexpr std::uint16_t report_descriptor_margin = 0x40;

    explicit UsbHost(Scheduler& scheduler);
    ~UsbHost() override;
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // Plug `device` into the root port (an attached device is seen at once).
    // The host keeps events on the scheduler: it must live as long as the
    // emulation runs, and the device as long as the host.
    void attach(DevicePort& device);
    void set_runner(Runner runner) { runner_ = std::move(runner); }
    void set_auto_enumerate(bool on) { auto_enumerate_ = on; }
    void set_log_interrupt_transfers(bool on) { log_interrupt_ = on; }
    void set_enumeration_order(EnumerationOrder order) { order_ = order; }
    // Time added between a control write's data stage and its status stage.
    void set_status_stage_delay(Ticks delay) { status_stage_delay_ = delay; }
    EnumerationOrder enumeration_order() const { return order_; }

    // Attach listeners hear of a device after its enumeration; detach
    // listeners when it leaves the bus.
    void on_attach(DeviceListener listener) { attach_listeners_.push_back(std::move(listener)); }
    void on_detach(DeviceListener listener) { detach_listeners_.push_back(std::move(listener)); }

    // ---- asynchronous, on emulated time --------------------------------
    void control(const SetupPacket& setup, std::vector<std::uint8_t> out_data, ControlDone done,
                 ControlOptions options = {});
    // One packet from / to an interrupt endpoint (number without the direction bit).
    void interrupt_in(std::uint8_t endpoint, TransferDone done);
    void interrupt_out(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length, TransferDone done = {});
    // Keep an IN transfer pending on `endpoint`: `on_packet` hears of each
    // packet (and of a failure, after which polling stops).
    void start_polling(std::uint8_t endpoint, TransferDone on_packet);
    void stop_polling(std::uint8_t endpoint);
    // Polling interval of an endpoint in frames (set from bInterval by enumeration).
    void set_interval(std::uint8_t endpoint_address, unsigned frames);
    // Forget the data toggle of a pipe (as after CLEAR_FEATURE ENDPOINT_HALT).
    void reset_toggle(std::uint8_t endpoint_address);
    void reset_bus(std::function<void()> done = {});
    void enumerate(std::function<void(bool ok)> done = {});
    void suspend();
    void resume();

    // ---- synchronous: run the board until done --------------------------
    struct ControlReply {
        Result result = Result::cancelled;
        std::vector<std::uint8_t> data;
    };
    ControlReply control_sync(const SetupPacket& setup, std::vector<std::uint8_t> out_data = {},
                              ControlOptions options = {});
    struct InterruptReply {
        Result result = Result::cancelled;
        std::vector<std::uint8_t> data;
    };
    InterruptReply interrupt_in_sync(std::uint8_t endpoint, Ticks timeout);
    Result interrupt_out_sync(std::uint8_t endpoint, const std::vector<std::uint8_t>& data, Ticks timeout);
    bool enumerate_sync(Ticks timeout = 10 * ticks_per_second);
    bool run_until(const std::function<bool()>& done, Ticks timeout);

    // ---- state ------------------------------------------------------------
    bool device_connected() const { return device_ && device_->connected(); }
    bool port_enabled() const { return state_ == PortState::enabled; }
    bool suspended() const { return state_ == PortState::suspended; }
    bool enumerated() const { return enumerated_; }
    const DeviceInfo& device() const { return info_; }
    std::uint8_t address() const { return address_; }
    // The largest packet endpoint 0 may send: 64 until the device descriptor
    // names bMaxPacketSize0.
    std::size_t ep0_max_packet() const { return ep0_max_packet_; }
    std::uint64_t frames() const { return frame_count_; }
    std::uint64_t attach_count() const { return attach_count_; }
    // When the data stage of the latest control transfer with one ended.
    Ticks data_stage_end() const { return data_stage_end_; }
    // Lengths of the remote wake-ups the device signalled.
    const std::vector<Ticks>& remote_wakeups() const { return remote_wakeups_; }
    const std::string& log() const { return log_; }
    void note(const std::string& text) { log_line(text); }

private:
    friend class Enumeration;
    enum class PortState : std::uint8_t { detached, debouncing, resetting, enabled, suspended, resuming };
    enum class Stage : std::uint8_t { setup, data, status };

    struct Control {
        SetupPacket setup;
        std::vector<std::uint8_t> out_data;
        std::vector<std::uint8_t> in_data;
        ControlDone done;
        ControlOptions options;
    };

    struct Pipe {
        bool pending = false;
        bool polling = false;
        unsigned interval = 1;
        std::size_t max_length = max_packet; // wMaxPacketSize
        std::uint64_t next_frame = 0;
        bool toggle = false;
        std::size_t length = 0;
        std::array<std::uint8_t, max_packet> buffer{};
        TransferDone done;
    };

    // DevicePort::Listener
    void on_connection_change(bool connected) override;
    void on_endpoint_ready() override;
    void on_resume_signal(Ticks started, Ticks length) override;

    void start_frames();
    void stop_frames();
    void frame();
    void enable_port();

    void start_next_control();
    void schedule_control_step(Ticks delay);
    void control_step();
    void control_wait();
    void finish_control(Result result);
    void cancel_control(Result result);

    void service_pipe(std::uint8_t endpoint, bool in);
    void fail_pipes(Result result);

    void log_line(const std::string& text);
    void enumeration_done(const DeviceInfo& info);
    void log_control(const Control& c, Result result);
    std::string hex(const std::uint8_t* data, std::size_t length) const;

    Scheduler& scheduler_;
    DevicePort* device_ = nullptr;
    Runner runner_;
    PortState state_ = PortState::detached;
    std::uint64_t epoch_ = 0; // counts connection changes; stale events check it
    bool auto_enumerate_ = true;
    bool log_interrupt_ = true;
    EnumerationOrder order_ = EnumerationOrder::windows;
    std::uint8_t address_ = 0;
    std::uint8_t next_address_ = 1;
    bool enumerated_ = false;
    DeviceInfo info_;
    std::uint64_t attach_count_ = 0;

    std::uint16_t frame_number_ = 0;
    std::uint64_t frame_count_ = 0;
    bool frame_event_pending_ = false;
    Scheduler::EventId frame_event_ = 0;

    std::deque<Control> controls_;
    bool control_active_ = false;
    Stage stage_ = Stage::setup;
    std::size_t offset_ = 0;
    bool ep0_toggle_ = false;
    std::size_t ep0_max_packet_ = max_packet;
    unsigned errors_ = 0;
    Ticks status_stage_delay_ = 0;
    Ticks data_stage_end_ = 0;
    bool waiting_ = false; // NAKed: retry on a device change or the next frame
    bool step_pending_ = false;
    Scheduler::EventId step_event_ = 0;
    Scheduler::EventId timeout_event_ = 0;

    std::array<Pipe, 16> in_pipes_{}, out_pipes_{};

    std::vector<DeviceListener> attach_listeners_, detach_listeners_;
    std::vector<Ticks> remote_wakeups_;
    std::string log_;
};

// Bus time of one transaction carrying `bytes` data bytes at 12 Mbit/s
// (token, data packet, handshake and gaps), in 24 MHz ticks.
constexpr Ticks transaction_ticks(std::size_t bytes) { return 2 * (70 + 8 * static_cast<Ticks>(bytes)); }

} // namespace sim::usb
