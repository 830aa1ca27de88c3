#include "sim/board/board.h"

#include "sim/runner/image_loader.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint8_t mpage_sfr = 0x92;
// The longest stretch run_until executes between two looks at its condition.
constexpr Ticks check_interval = 1000;

} // namespace

Board::Board(Scheduler& scheduler, Options options)
    : scheduler_(scheduler),
      memory_(new std::uint8_t[0x10000]()),
      cpu_(scheduler, memory_.get(), *this),
      controller_(scheduler, cpu_, memory_.get()),
      serial_(scheduler, cpu_)
{
    other_sfrs_.fill(0xFF);
    // The SFRs the board keeps as plain storage, and the serial port's SCON0
    // and SBUF0, read as stored: the core reads them without a call.
    for (unsigned addr = 0x80; addr <= 0xFF; ++addr)
        if (!Cpu8051::owns_sfr(std::uint8_t(addr)) && !SerialPort0::owns_sfr(std::uint8_t(addr)))
            cpu_.map_sfr_read(std::uint8_t(addr), &other_sfrs_[addr & 0x7F]);
    cpu_.map_sfr_read(SerialPort0::SCON0, serial_.scon0_location());
    cpu_.map_sfr_read(SerialPort0::SBUF0, serial_.sbuf0_location());
    cpu_.set_movx_page_sfr(mpage_sfr);
    controller_.default_device().set_strings(std::move(options.default_strings));
    controller_.on_cpu_reset([this] { serial_.reset(); });
    port_c().set_serial_level(ezusb::PortC::rxd0_pin, serial_.rxd().level_location());
    port_c().set_serial_level(ezusb::PortC::txd0_pin, serial_.txd().level_location());
}

Board::~Board() = default;

void Board::attach_host(usb::UsbHost& host)
{
    host.set_runner([this](const std::function<bool()>& done, Ticks timeout) { return run_until(done, timeout); });
    host.attach(controller_);
}

void Board::load_image(const std::uint8_t* data, std::size_t length, std::uint16_t address)
{
    for (std::size_t i = 0; i < length; ++i) controller_.load_write(std::uint16_t(address + i), data[i]);
}

bool Board::load_intel_hex(const std::string& text, std::string* error)
{
    LoadResult r = sim::load_intel_hex(text, memory_.get());
    if (!r.ok && error) *error = r.error;
    return r.ok;
}

std::uint8_t Board::sfr_read(std::uint8_t addr)
{
    if (SerialPort0::owns_sfr(addr)) return serial_.sfr_read(addr);
    return other_sfrs_[addr & 0x7F];
}

void Board::sfr_write(std::uint8_t addr, std::uint8_t value)
{
    if (SerialPort0::owns_sfr(addr)) serial_.sfr_write(addr, value);
    else other_sfrs_[addr & 0x7F] = value;
}

void Board::on_breakpoint(std::uint16_t pc)
{
    controller_.on_breakpoint(pc);
    if (on_stop_) on_stop_(pc);
}

void Board::step(Ticks limit)
{
    Ticks next = std::min(scheduler_.next_event_time(), limit);
    if (controller_.cpu_held()) scheduler_.advance_to(next);
    else cpu_.run_until(next);
    scheduler_.run_due();
}

void Board::run_for(Ticks duration)
{
    Ticks end = scheduler_.now() + duration;
    while (scheduler_.now() < end) {
        if (controller_.cpu_held()) step(end);
        else cpu_.run_with_events(end); // returns when an event holds the 8051
    }
    scheduler_.run_due();
}

bool Board::run_until(const std::function<bool()>& done, Ticks timeout)
{
    Ticks end = scheduler_.now() + timeout;
    while (!done()) {
        if (scheduler_.now() >= end) return false;
        step(std::min(end, scheduler_.now() + check_interval));
    }
    return true;
}

} // namespace sim
