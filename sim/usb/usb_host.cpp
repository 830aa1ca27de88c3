// The host controller: root port, frames, control and interrupt transfers, log.
// Enumeration is in enumeration.cpp.
#include "sim/usb/usb_host.h"
#include "sim/usb/usb_protocol.h"

#include <algorithm>
#include <cstdio>

namespace sim::usb {

namespace {

constexpr Ticks retry_delay = transaction_ticks(0);
constexpr unsigned max_errors = 3;

} // namespace

const char* to_string(Result result)
{
    switch (result) {
    case Result::ok: return "ok";
    case Result::stall: return "stall";
    case Result::timeout: return "timeout";
    case Result::no_response: return "no response";
    case Result::abandoned: return "abandoned";
    case Result::cancelled: return "cancelled";
    case Result::disconnected: return "disconnected";
    case Result::overflow: return "overflow";
    }
    return "?";
}

UsbHost::UsbHost(Scheduler& scheduler) : scheduler_(scheduler) {}

UsbHost::~UsbHost()
{
    stop_frames();
    if (step_pending_) scheduler_.cancel(step_event_);
    if (control_active_) scheduler_.cancel(timeout_event_);
}

void UsbHost::attach(DevicePort& device)
{
    device_ = &device;
    device.set_listener(this);
    if (device.connected()) on_connection_change(true);
}

// ---- port and frames ----------------------------------------------------------

void UsbHost::on_connection_change(bool connected)
{
    ++epoch_;
    if (connected) {
        log_line("device attached");
        state_ = PortState::debouncing;
        std::uint64_t epoch = epoch_;
        scheduler_.after(attach_debounce, [this, epoch] {
            if (epoch != epoch_ || !auto_enumerate_) return;
            reset_bus([this, epoch] { if (epoch == epoch_) enumerate(); });
        });
        return;
    }
    log_line("device detached");
    bool was_enumerated = enumerated_;
    state_ = PortState::detached;
    stop_frames();
    enumerated_ = false;
    address_ = 0;
    cancel_control(Result::disconnected);
    fail_pipes(Result::disconnected);
    if (was_enumerated)
        for (auto& l : detach_listeners_) l(info_);
}

void UsbHost::start_frames()
{
    if (frame_event_pending_) return;
    frame_event_pending_ = true;
    frame_event_ = scheduler_.after(ticks_per_ms, [this] { frame(); });
}

void UsbHost::stop_frames()
{
    if (!frame_event_pending_) return;
    scheduler_.cancel(frame_event_);
    frame_event_pending_ = false;
}

void UsbHost::enable_port()
{
    state_ = PortState::enabled;
    // The first SOF goes out at once; the next ones every millisecond.
    frame_event_pending_ = true;
    frame_event_ = scheduler_.after(0, [this] { frame(); });
}

void UsbHost::frame()
{
    frame_event_pending_ = false;
    if (state_ != PortState::enabled || !device_) return;
    frame_number_ = std::uint16_t((frame_number_ + 1) & 0x07FF);
    ++frame_count_;
    device_->start_of_frame(frame_number_);
    for (std::uint8_t ep = 1; ep < 16; ++ep) {
        if (in_pipes_[ep].pending && in_pipes_[ep].next_frame <= frame_count_) service_pipe(ep, true);
        if (out_pipes_[ep].pending && out_pipes_[ep].next_frame <= frame_count_) service_pipe(ep, false);
    }
    if (control_active_ && waiting_) {
        waiting_ = false;
        schedule_control_step(retry_delay);
    }
    start_frames();
}

void UsbHost::reset_bus(std::function<void()> done)
{
    if (!device_ || !device_->connected()) return;
    log_line("bus reset");
    cancel_control(Result::cancelled);
    stop_frames();
    state_ = PortState::resetting;
    enumerated_ = false;
    device_->bus_reset(true);
    std::uint64_t epoch = epoch_;
    scheduler_.after(reset_length, [this, epoch, done = std::move(done)] {
        if (epoch != epoch_) return;
        device_->bus_reset(false);
        address_ = 0;
        ep0_max_packet_ = max_packet;
        for (auto& p : in_pipes_) p.toggle = false;
        for (auto& p : out_pipes_) p.toggle = false;
        enable_port();
        scheduler_.after(reset_recovery, [this, epoch, done] {
            if (epoch == epoch_ && done) done();
        });
    });
}

void UsbHost::suspend()
{
    if (state_ != PortState::enabled) return;
    log_line("bus suspended");
    stop_frames();
    state_ = PortState::suspended;
}

void UsbHost::resume()
{
    if (state_ != PortState::suspended) return;
    log_line("resume signalling");
    state_ = PortState::resuming;
    device_->resume_signal();
    std::uint64_t epoch = epoch_;
    scheduler_.after(resume_length, [this, epoch] {
        if (epoch != epoch_) return;
        log_line("bus resumed");
        device_->resume_signal_end();
        enable_port();
    });
}

void UsbHost::on_resume_signal(Ticks started, Ticks length)
{
    remote_wakeups_.push_back(length);
    char text[96];
    std::snprintf(text, sizeof text, "remote wake-up signalled for %.3f ms (from %.3f ms)",
                  double(length) / ticks_per_ms, double(started) / ticks_per_ms);
    log_line(text);
    if (state_ == PortState::suspended) resume();
}

// ---- control transfers ----------------------------------------------------------

void UsbHost::control(const SetupPacket& setup, std::vector<std::uint8_t> out_data, ControlDone done,
                      ControlOptions options)
{
    if (!setup.device_to_host()) out_data.resize(setup.length);
    controls_.push_back(Control{setup, std::move(out_data), {}, std::move(done), options});
    if (!control_active_) start_next_control();
}

void UsbHost::start_next_control()
{
    if (control_active_ || controls_.empty()) return;
    control_active_ = true;
    stage_ = Stage::setup;
    offset_ = 0;
    errors_ = 0;
    waiting_ = false;
    timeout_event_ = scheduler_.after(controls_.front().options.timeout, [this] {
        timeout_event_ = 0;
        finish_control(Result::timeout);
    });
    schedule_control_step(0);
}

void UsbHost::schedule_control_step(Ticks delay)
{
    if (step_pending_) return;
    step_pending_ = true;
    step_event_ = scheduler_.after(delay, [this] {
        step_pending_ = false;
        control_step();
    });
}

void UsbHost::on_endpoint_ready()
{
    if (control_active_ && waiting_) {
        waiting_ = false;
        schedule_control_step(retry_delay);
    }
}

void UsbHost::control_wait() { waiting_ = true; }

void UsbHost::control_step()
{
    if (!control_active_) return;
    if (state_ != PortState::enabled || !device_) { // wait for the bus
        control_wait();
        return;
    }
    Control& c = controls_.front();
    const SetupPacket& s = c.setup;
    auto no_answer = [this] {
        if (++errors_ >= max_errors) finish_control(Result::no_response);
        else schedule_control_step(transaction_ticks(0));
    };
    switch (stage_) {
    case Stage::setup: {
        Handshake h = device_->setup(address_, s);
        if (h == Handshake::none) return no_answer();
        errors_ = 0;
        ep0_toggle_ = true;
        if (s.length > 0 && c.options.abandon_data_stage) return finish_control(Result::abandoned);
        stage_ = s.length > 0 ? Stage::data : Stage::status;
        schedule_control_step(transaction_ticks(8));
        return;
    }
    case Stage::data:
        if (s.device_to_host()) {
            std::array<std::uint8_t, max_packet> packet;
            std::size_t length = 0;
            bool toggle = false;
            Handshake h = device_->in(address_, 0, packet.data(), length, toggle);
            if (h == Handshake::none) return no_answer();
            errors_ = 0;
            if (h == Handshake::nak) return control_wait();
            if (h == Handshake::stall) return finish_control(Result::stall);
            if (toggle == ep0_toggle_) {
                ep0_toggle_ = !ep0_toggle_;
                if (length > ep0_max_packet_ || c.in_data.size() + length > s.length) {
                    log_line("control IN: " + std::to_string(c.in_data.size() + length) + " bytes in packets of up to " +
                             std::to_string(length) + " against wLength " + std::to_string(s.length) +
                             " and a maximum packet of " + std::to_string(ep0_max_packet_) + ": overflow");
                    return finish_control(Result::overflow);
                }
                c.in_data.insert(c.in_data.end(), packet.begin(), packet.begin() + length);
                if (length < ep0_max_packet_ || c.in_data.size() >= s.length) {
                    stage_ = Stage::status;
                    data_stage_end_ = scheduler_.now();
                }
            }
            schedule_control_step(transaction_ticks(length));
        } else {
            std::size_t length = std::min(max_packet, c.out_data.size() - offset_);
            Handshake h = device_->out(address_, 0, c.out_data.data() + offset_, length, ep0_toggle_);
            if (h == Handshake::none) return no_answer();
            errors_ = 0;
            if (h == Handshake::nak) return control_wait();
            if (h == Handshake::stall) return finish_control(Result::stall);
            ep0_toggle_ = !ep0_toggle_;
            offset_ += length;
            if (offset_ < c.out_data.size()) return schedule_control_step(transaction_ticks(length));
            stage_ = Stage::status;
            data_stage_end_ = scheduler_.now();
            schedule_control_step(transaction_ticks(length) + status_stage_delay_);
        }
        return;
    case Stage::status: {
        Handshake h;
        if (s.device_to_host() && s.length > 0) {
            h = device_->out(address_, 0, nullptr, 0, true);
        } else {
            std::array<std::uint8_t, max_packet> packet;
            std::size_t length = 0;
            bool toggle = false;
            h = device_->in(address_, 0, packet.data(), length, toggle);
        }
        if (h == Handshake::none) return no_answer();
        errors_ = 0;
        if (h == Handshake::nak) return control_wait();
        if (h == Handshake::stall) return finish_control(Result::stall);
        return finish_control(Result::ok);
    }
    }
}

void UsbHost::finish_control(Result result)
{
    if (!control_active_) return;
    if (step_pending_) scheduler_.cancel(step_event_);
    step_pending_ = false;
    if (timeout_event_) scheduler_.cancel(timeout_event_);
    timeout_event_ = 0;
    control_active_ = false;
    waiting_ = false;
    Control c = std::move(controls_.front());
    controls_.pop_front();
    log_control(c, result);
    const SetupPacket& s = c.setup;
    if (result == Result::ok && s.request_type == to_device && s.request == set_address)
        address_ = std::uint8_t(s.value & 0x7F);
    if (result == Result::ok && s.request_type == to_endpoint && s.request == clear_feature &&
        s.value == feature_endpoint_halt)
        reset_toggle(std::uint8_t(s.index));
    // Configuring the device or selecting a setting starts its endpoints at
    // DATA0 (the host's single-interface view: every endpoint but 0).
    bool configures = (s.request_type == to_device && s.request == set_configuration) ||
                      (s.request_type == to_interface && s.request == set_interface);
    if (result == Result::ok && configures) {
        for (auto& p : in_pipes_) p.toggle = false;
        for (auto& p : out_pipes_) p.toggle = false;
    }
    if (result == Result::ok && s.request_type == request_in && s.request == get_descriptor &&
        s.value == descriptor_device << 8 &&
        c.in_data.size() >= 8 && c.in_data[7] != 0)
        ep0_max_packet_ = c.in_data[7];
    if (c.done) c.done(result, c.in_data);
    start_next_control();
}

void UsbHost::cancel_control(Result result)
{
    // Only the transfers submitted so far: a callback that submits again
    // (a driver retrying) gets a new transfer, not an endless loop here.
    for (std::size_t n = controls_.size(); n > 0 && (control_active_ || !controls_.empty()); --n) {
        if (!control_active_) {
            control_active_ = true;
            timeout_event_ = 0;
        }
        finish_control(result);
    }
}

// ---- interrupt transfers ----------------------------------------------------------

void UsbHost::interrupt_in(std::uint8_t endpoint, TransferDone done)
{
    Pipe& p = in_pipes_[endpoint & 0x0F];
    p.pending = true;
    p.done = std::move(done);
    p.next_frame = std::max(p.next_frame, frame_count_ + 1);
}

void UsbHost::interrupt_out(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length, TransferDone done)
{
    Pipe& p = out_pipes_[endpoint & 0x0F];
    p.length = std::min(length, max_packet);
    std::copy(data, data + p.length, p.buffer.begin());
    p.pending = true;
    p.done = std::move(done);
    p.next_frame = std::max(p.next_frame, frame_count_ + 1);
}

void UsbHost::start_polling(std::uint8_t endpoint, TransferDone on_packet)
{
    interrupt_in(endpoint, std::move(on_packet));
    in_pipes_[endpoint & 0x0F].polling = true;
}

void UsbHost::stop_polling(std::uint8_t endpoint)
{
    Pipe& p = in_pipes_[endpoint & 0x0F];
    p.polling = false;
    p.pending = false;
}

void UsbHost::set_interval(std::uint8_t endpoint_address, unsigned frames)
{
    Pipe& p = (endpoint_address & 0x80) ? in_pipes_[endpoint_address & 0x0F] : out_pipes_[endpoint_address & 0x0F];
    p.interval = std::max(1u, frames);
}

void UsbHost::reset_toggle(std::uint8_t endpoint_address)
{
    Pipe& p = (endpoint_address & 0x80) ? in_pipes_[endpoint_address & 0x0F] : out_pipes_[endpoint_address & 0x0F];
    p.toggle = false;
}

void UsbHost::service_pipe(std::uint8_t endpoint, bool in)
{
    Pipe& p = in ? in_pipes_[endpoint] : out_pipes_[endpoint];
    Handshake h;
    std::size_t length = p.length;
    if (in) {
        bool toggle = false;
        h = device_->in(address_, endpoint, p.buffer.data(), length, toggle);
        if (h == Handshake::ack && length > p.max_length) {
            log_line("IN ep" + std::to_string(endpoint) + ": " + std::to_string(length) +
                     " bytes against wMaxPacketSize " + std::to_string(p.max_length) + ": overflow");
            p.pending = p.polling = false;
            TransferDone done = std::move(p.done);
            p.done = nullptr;
            if (done) done(Result::overflow, p.buffer.data(), 0);
            return;
        }
        if (h == Handshake::ack && toggle != p.toggle) { // a repeat: ACKed and dropped
            if (log_interrupt_) log_line("IN ep" + std::to_string(endpoint) + ": data toggle mismatch, packet dropped");
            p.next_frame = frame_count_ + p.interval;
            return;
        }
    } else {
        h = device_->out(address_, endpoint, p.buffer.data(), length, p.toggle);
    }
    if (h == Handshake::nak) {
        p.next_frame = frame_count_ + p.interval;
        return;
    }
    Result result = h == Handshake::ack ? Result::ok : h == Handshake::stall ? Result::stall : Result::no_response;
    if (result == Result::ok) p.toggle = !p.toggle;
    if (log_interrupt_) {
        std::string line = std::string(in ? "IN" : "OUT") + " ep" + std::to_string(endpoint) + ": " + to_string(result);
        if (result == Result::ok) line += ", " + std::to_string(length) + " bytes: " + hex(p.buffer.data(), length);
        log_line(line);
    }
    p.next_frame = frame_count_ + p.interval;
    bool keep = in && p.polling && result == Result::ok;
    p.pending = keep;
    if (!keep) p.polling = false;
    if (p.done) {
        if (keep) {
            p.done(result, p.buffer.data(), length);
        } else {
            TransferDone done = std::move(p.done);
            p.done = nullptr;
            done(result, p.buffer.data(), length);
        }
    }
}

void UsbHost::fail_pipes(Result result)
{
    for (auto* pipes : {&in_pipes_, &out_pipes_}) {
        for (auto& p : *pipes) {
            if (!p.pending) continue;
            p.pending = p.polling = false;
            TransferDone done = std::move(p.done);
            p.done = nullptr;
            if (done) done(result, p.buffer.data(), 0);
        }
    }
}

// ---- synchronous helpers ----------------------------------------------------------

bool UsbHost::run_until(const std::function<bool()>& done, Ticks timeout)
{
    if (!runner_) return done();
    return runner_(done, timeout);
}

UsbHost::ControlReply UsbHost::control_sync(const SetupPacket& setup, std::vector<std::uint8_t> out_data,
                                            ControlOptions options)
{
    ControlReply reply;
    bool finished = false;
    Ticks limit = options.timeout + ticks_per_second;
    control(setup, std::move(out_data), [&](Result r, const std::vector<std::uint8_t>& data) {
        reply.result = r;
        reply.data = data;
        finished = true;
    }, options);
    run_until([&] { return finished; }, limit);
    if (!finished) cancel_control(Result::cancelled);
    return reply;
}

UsbHost::InterruptReply UsbHost::interrupt_in_sync(std::uint8_t endpoint, Ticks timeout)
{
    InterruptReply reply;
    bool finished = false;
    interrupt_in(endpoint, [&](Result r, const std::uint8_t* data, std::size_t length) {
        reply.result = r;
        reply.data.assign(data, data + length);
        finished = true;
    });
    if (!run_until([&] { return finished; }, timeout)) {
        stop_polling(endpoint);
        in_pipes_[endpoint & 0x0F].done = nullptr;
        reply.result = Result::timeout;
    }
    return reply;
}

Result UsbHost::interrupt_out_sync(std::uint8_t endpoint, const std::vector<std::uint8_t>& data, Ticks timeout)
{
    Result result = Result::timeout;
    bool finished = false;
    interrupt_out(endpoint, data.data(), data.size(), [&](Result r, const std::uint8_t*, std::size_t) {
        result = r;
        finished = true;
    });
    if (!run_until([&] { return finished; }, timeout)) {
        Pipe& p = out_pipes_[endpoint & 0x0F];
        p.pending = false;
        p.done = nullptr;
        return Result::timeout;
    }
    return result;
}

// ---- log ----------------------------------------------------------------------------

std::string UsbHost::hex(const std::uint8_t* data, std::size_t length) const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i) s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

void UsbHost::log_line(const std::string& text)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%12.3f ms  ", double(scheduler_.now()) / ticks_per_ms);
    log_ += stamp;
    log_ += text;
    log_ += '\n';
}

void UsbHost::log_control(const Control& c, Result result)
{
    auto bytes = c.setup.bytes();
    std::string line = "control " + hex(bytes.data(), bytes.size()) + " -> " + to_string(result);
    const std::vector<std::uint8_t>& data = c.setup.device_to_host() ? c.in_data : c.out_data;
    if (!data.empty() && (result == Result::ok || !c.setup.device_to_host()))
        line += ", " + std::to_string(data.size()) + " bytes: " + hex(data.data(), data.size());
    log_line(line);
}

} // namespace sim::usb
