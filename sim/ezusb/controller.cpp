// The controller's 8051 side: memory map, registers, interrupts, CPUCS,
// breakpoint, USBCS and the suspend/resume logic. The USB transactions are in
// usb_engine.cpp.
#include "sim/ezusb/controller.h"

namespace sim::ezusb {

namespace {

constexpr std::uint8_t unmapped_value = 0xFF;
constexpr Ticks suspend_after = 3 * ticks_per_ms;
constexpr Ticks breakpoint_pulse = 8;
constexpr std::uint8_t iso_first_page = 0x20, iso_last_page = 0x27;

bool is_ram(std::uint16_t addr) { return addr < 0x2000 || (addr >= buffers_begin && addr < buffers_end); }

} // namespace

Controller::Controller(Scheduler& scheduler, Cpu8051& cpu, std::uint8_t* memory)
    : scheduler_(scheduler), cpu_(cpu), memory_(memory)
{
    for (unsigned page = 0x20; page < 0x100; ++page)
        cpu_.map_xdata_page(std::uint8_t(page), page >= 0x7C && page <= 0x7E);
    out2_held_ = false;
    bus_activity();
}

// ---- memory map -------------------------------------------------------------

std::uint8_t Controller::peek(std::uint16_t addr) const
{
    if (addr < 0x2000 || (addr >= buffers_begin && addr < buffers_end)) return memory_[addr];
    if (addr >= 0x2000 && addr < 0x2800) return (isoctl_ & ISOCTL_ISODISAB) ? memory_[addr] : unmapped_value;
    return unmapped_value;
}

void Controller::xdata_write(std::uint16_t addr, std::uint8_t value)
{
    if (addr >= 0x7F40 && addr < 0x8000) {
        write_register(addr, value);
    } else if (is_ram(addr) || (addr >= 0x2000 && addr < 0x2800 && (isoctl_ & ISOCTL_ISODISAB))) {
        memory_[addr] = value;
    }
}

std::uint8_t Controller::load_read(std::uint16_t addr) const
{
    if (addr == CPUCS) return cpucs_;
    return is_ram(addr) ? memory_[addr] : unmapped_value;
}

void Controller::load_write(std::uint16_t addr, std::uint8_t value)
{
    if (addr == CPUCS) write_cpucs(value, true);
    else if (is_ram(addr)) memory_[addr] = value;
}

// ---- registers --------------------------------------------------------------

std::uint8_t Controller::read_register(std::uint16_t addr)
{
    switch (addr) {
    case CPUCS: return cpucs_;
    case PORTCCFG: return port_c_.cfg();
    case OUTC: return port_c_.out();
    case OEC: return port_c_.oe();
    case PINSC: return port_c_.pins();
    case ISOCTL: return isoctl_;
    case USBIRQ: return usbirq_;
    case IN07IRQ: return in07irq_;
    case OUT07IRQ: return out07irq_;
    case USBIEN: return usbien_;
    case IN07IEN: return in07ien_;
    case OUT07IEN: return out07ien_;
    case USBBAV: return usbbav_;
    case BPADDRH: return std::uint8_t(bp_addr_ >> 8);
    case BPADDRL: return std::uint8_t(bp_addr_);
    case EP0CS:
        return std::uint8_t((ep0_stall_ ? EP0CS_STALL : 0) | (ep0_hsnak_ ? EP0CS_HSNAK : 0) |
                            (in0_busy_ ? EP0CS_IN_BUSY : 0) | (out0_busy_ ? EP0CS_OUT_BUSY : 0));
    case IN0BC: return in0bc_;
    case OUT0BC: return out0bc_;
    case IN1CS: return std::uint8_t((in1_stall_ ? EPCS_STALL : 0) | (in1_busy_ ? EPCS_BUSY : 0));
    case IN1BC: return in1bc_;
    case OUT2CS: return std::uint8_t((out2_stall_ ? EPCS_STALL : 0) | (out2_held_ ? 0 : EPCS_BUSY));
    case OUT2BC: return out2bc_;
    case SUDPTRH: return sudptr_high_;
    case USBCS: return usbcs_;
    case TOGCTL: {
        int ep = togctl_ & TOGCTL_EP;
        bool q = (togctl_ & TOGCTL_IO) ? in_toggle_[ep] : out_toggle_[ep];
        return std::uint8_t((togctl_ & (TOGCTL_EP | TOGCTL_IO)) | (q ? TOGCTL_Q : 0));
    }
    case USBFRAMEL: return std::uint8_t(frame_);
    case USBFRAMEH: return std::uint8_t(frame_ >> 8 & 0x07);
    case FNADDR: return address_;
    case USBPAIR: return usbpair_;
    case IN07VAL: return in07val_;
    case OUT07VAL: return out07val_;
    default: return memory_[addr];
    }
}

void Controller::write_register(std::uint16_t addr, std::uint8_t value)
{
    switch (addr) {
    case CPUCS: write_cpucs(value, false); return;
    case PORTCCFG: port_c_.write_cfg(value); return;
    case OUTC: port_c_.write_out(value); return;
    case OEC: port_c_.write_oe(value); return;
    case PINSC: return;
    case ISOCTL: {
        isoctl_ = value;
        bool ram = value & ISOCTL_ISODISAB;
        for (unsigned page = iso_first_page; page <= iso_last_page; ++page) cpu_.map_xdata_page(std::uint8_t(page), ram);
        return;
    }
    case USBIRQ: clear_requests(usbirq_, value); return;
    case IN07IRQ: clear_requests(in07irq_, value); return;
    case OUT07IRQ: clear_requests(out07irq_, value); return;
    case USBIEN:
    case IN07IEN:
    case OUT07IEN: {
        bool was = enabled_request_pending();
        (addr == USBIEN ? usbien_ : addr == IN07IEN ? in07ien_ : out07ien_) = value;
        if (!was && enabled_request_pending()) raise_usb();
        return;
    }
    case USBBAV:
        if (value & USBBAV_BREAK) {
            usbbav_ &= std::uint8_t(~USBBAV_BREAK);
            breakpoint_pin_ = false;
        }
        usbbav_ = std::uint8_t((usbbav_ & USBBAV_BREAK) | (value & 0x07));
        update_breakpoint();
        return;
    case BPADDRH: bp_addr_ = std::uint16_t((bp_addr_ & 0x00FF) | value << 8); update_breakpoint(); return;
    case BPADDRL: bp_addr_ = std::uint16_t((bp_addr_ & 0xFF00) | value); update_breakpoint(); return;
    case EP0CS:
        ep0_stall_ = value & EP0CS_STALL;
        if (value & EP0CS_HSNAK) ep0_hsnak_ = false;
        endpoint_ready();
        return;
    case IN0BC:
        in0bc_ = value; // a count above 64 goes out as it is: the host sees a babble
        in0_busy_ = true;
        endpoint_ready();
        return;
    case OUT0BC:
        out0_busy_ = true;
        endpoint_ready();
        return;
    case IN1CS: in1_stall_ = value & EPCS_STALL; return;
    case IN1BC:
        in1bc_ = value;
        in1_busy_ = true;
        return;
    case OUT2CS: out2_stall_ = value & EPCS_STALL; return;
    case OUT2BC: out2_give_back(); return;
    case SUDPTRH: sudptr_high_ = value; return;
    case SUDPTRL:
        auto_addr_ = std::uint16_t(sudptr_high_ << 8 | value);
        start_descriptor_send();
        endpoint_ready();
        return;
    case USBCS: write_usbcs(value); return;
    case TOGCTL: {
        togctl_ = value & (TOGCTL_EP | TOGCTL_IO);
        int ep = togctl_ & TOGCTL_EP;
        bool& t = (togctl_ & TOGCTL_IO) ? in_toggle_[ep] : out_toggle_[ep];
        if (value & TOGCTL_R) t = false;
        if (value & TOGCTL_S) t = true;
        return;
    }
    case USBFRAMEL: case USBFRAMEH: case FNADDR: return;
    case USBPAIR: usbpair_ = value; return;
    case IN07VAL: in07val_ = value | 0x01; return;
    case OUT07VAL: out07val_ = value | 0x01; return;
    default:
        if (addr >= SETUPDAT && addr < SETUPDAT + 8) return;
        memory_[addr] = value;
        return;
    }
}

void Controller::write_cpucs(std::uint8_t value, bool from_host)
{
    bool was_held = cpu_held();
    std::uint8_t writable = from_host ? (CPUCS_RESET | CPUCS_CLOCK_DOUBLED) : CPUCS_CLOCK_DOUBLED;
    cpucs_ = std::uint8_t((cpucs_ & ~writable) | (value & writable));
    cpu_.set_clock_doubled(cpucs_ & CPUCS_CLOCK_DOUBLED);
    if (was_held && !cpu_held()) {
        cpu_.reset();
        cpu_.set_clock_doubled(cpucs_ & CPUCS_CLOCK_DOUBLED);
        if (cpu_reset_listener_) cpu_reset_listener_();
    }
    if (!was_held && cpu_held()) cpu_.stop(); // a run that serves events returns to its caller
}

void Controller::write_usbcs(std::uint8_t value)
{
    if (value & USBCS_WAKESRC) usbcs_ &= std::uint8_t(~USBCS_WAKESRC);
    bool was_signalling = usbcs_ & USBCS_SIGRSUME;
    constexpr std::uint8_t writable = USBCS_SIGRSUME | USBCS_RENUM | USBCS_DISCOE | USBCS_DISCON;
    usbcs_ = std::uint8_t((usbcs_ & ~writable) | (value & writable));
    bool signalling = usbcs_ & USBCS_SIGRSUME;
    if (!was_signalling && signalling) {
        resume_started_ = scheduler_.now();
    } else if (was_signalling && !signalling) {
        ResumeSignal s{resume_started_, scheduler_.now() - resume_started_};
        resume_signals_.push_back(s);
        if (listener_ && connected_) listener_->on_resume_signal(s.started, s.length);
    }
    update_connection();
}

void Controller::update_connection()
{
    bool on_bus = (usbcs_ & USBCS_DISCOE) && !(usbcs_ & USBCS_DISCON);
    if (on_bus == connected_) return;
    connected_ = on_bus;
    reset_usb_state();
    bus_idle_ = false;
    if (connected_) bus_activity();
    if (listener_) listener_->on_connection_change(connected_);
}

// The core's breakpoint is set while a hit can change something: not while
// bit 3 already shows one that only a write can clear.
void Controller::update_breakpoint()
{
    bool arm = (usbbav_ & USBBAV_BPEN) && !((usbbav_ & USBBAV_BREAK) && !(usbbav_ & USBBAV_BPPULSE));
    if (bp_armed_ && (!arm || bp_armed_addr_ != bp_addr_)) {
        cpu_.set_breakpoint(bp_armed_addr_, false);
        bp_armed_ = false;
    }
    if (arm && !bp_armed_) {
        cpu_.set_breakpoint(bp_addr_, true);
        bp_armed_ = true;
        bp_armed_addr_ = bp_addr_;
    }
}

void Controller::on_breakpoint(std::uint16_t pc)
{
    if (!bp_armed_ || pc != bp_armed_addr_) return;
    ++breakpoint_hits_;
    usbbav_ |= USBBAV_BREAK;
    breakpoint_pin_ = true;
    if (usbbav_ & USBBAV_BPPULSE) {
        scheduler_.after(breakpoint_pulse, [this] {
            usbbav_ &= std::uint8_t(~USBBAV_BREAK);
            breakpoint_pin_ = false;
            update_breakpoint(); // pulse mode may have been left meanwhile
        });
    } else {
        update_breakpoint();
    }
}

// ---- interrupts -------------------------------------------------------------

void Controller::request(std::uint8_t& irq, std::uint8_t enable, std::uint8_t bit)
{
    bool was = irq & bit;
    irq |= bit;
    if (!was && (enable & bit)) raise_usb();
}

void Controller::clear_requests(std::uint8_t& irq, std::uint8_t bits)
{
    irq &= std::uint8_t(~bits);
    if (bits && enabled_request_pending()) raise_usb();
}

bool Controller::enabled_request_pending() const
{
    return (usbirq_ & usbien_ & 0x1F) || (in07irq_ & in07ien_) || (out07irq_ & out07ien_);
}

void Controller::on_interrupt_vector(std::uint16_t vector)
{
    if (vector != usb_vector || !(usbbav_ & USBBAV_AVEN)) return;
    std::uint8_t usb = usbirq_ & usbien_ & 0x1F;
    for (int bit = 0; bit < 5; ++bit)
        if (usb >> bit & 1) { memory_[autovector_byte] = std::uint8_t(4 * bit); return; }
    for (int ep = 0; ep < 8; ++ep) {
        if ((in07irq_ & in07ien_) >> ep & 1) { memory_[autovector_byte] = std::uint8_t(0x18 + 8 * ep); return; }
        if ((out07irq_ & out07ien_) >> ep & 1) { memory_[autovector_byte] = std::uint8_t(0x1C + 8 * ep); return; }
    }
}

// ---- bus activity, suspend, resume -------------------------------------------

void Controller::bus_activity()
{
    last_activity_ = scheduler_.now();
    if (bus_idle_) {
        bus_idle_ = false;
        cpu_.raise(Cpu8051::Irq::resume);
    }
    if (connected_ && !idle_event_pending_) {
        idle_event_pending_ = true;
        idle_event_ = scheduler_.at(last_activity_ + suspend_after, [this] { check_idle(); });
    }
}

void Controller::check_idle()
{
    idle_event_pending_ = false;
    if (!connected_ || bus_idle_) return;
    bool busy = in_reset_ || in_resume_;
    if (busy || scheduler_.now() < last_activity_ + suspend_after) {
        Ticks from = busy ? scheduler_.now() : last_activity_;
        idle_event_pending_ = true;
        idle_event_ = scheduler_.at(from + suspend_after, [this] { check_idle(); });
        return;
    }
    bus_idle_ = true;
    request(usbirq_, usbien_, USBIRQ_SUSP);
}

void Controller::set_wakeup_pin(bool active)
{
    bool edge = active && !wakeup_pin_;
    wakeup_pin_ = active;
    if (!edge || !bus_idle_) return;
    usbcs_ |= USBCS_WAKESRC;
    cpu_.raise(Cpu8051::Irq::resume);
}

void Controller::reset_usb_state()
{
    in_resume_ = false;
    address_ = 0;
    pending_address_ = false;
    in_toggle_.fill(false);
    out_toggle_.fill(false);
    ep0_owner_ = Ep0Owner::none;
    ep0_stall_ = ep0_hsnak_ = in0_busy_ = out0_busy_ = false;
    auto_active_ = auto_done_ = auto_zlp_ = false;
    chip_stall_ = chip_load_ = false;
    chip_reply_.clear();
    default_device_.reset();
}

} // namespace sim::ezusb
