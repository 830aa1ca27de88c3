#include "emulated_system.h"

#include "firmware_image.h"


namespace drivers {

namespace {

sim::Ticks ticks_of(platform::Nanoseconds t)
{
    auto ns = (sim::Ticks)t.count();
    return ns / 1000 * sim::ticks_per_us + ns % 1000 * sim::ticks_per_us / 1000;
}

platform::Nanoseconds nanoseconds_of(sim::Ticks ticks)
{
    return platform::Nanoseconds{(int64_t)(ticks / sim::ticks_per_us * 1000 + ticks % sim::ticks_per_us * 1000 / sim::ticks_per_us)};
}

}  // namespace

EmulatedSystem::EmulatedSystem(Options options)
    : options_(options),
      board_(scheduler_, sim::Board::Options{options.blank_strings}),
      host_(scheduler_),
      hid_driver_(scheduler_, host_, options.com_number, options.listing_delay),
      ezusb_(std::make_shared<EzusbDriverDevice>(host_)),
      hid_class_(scheduler_, host_),
      winusb_(scheduler_, host_),
      far_end_(scheduler_, board_, options.far_end, options.far_end_speed)
{
    host_.set_log_interrupt_transfers(false);
    if (options.board == BoardFixture::bridge) {
        // As a download and a release leave it (RAM past the image is zero).
        board_.hold_reset();
        board_.load_image(firmware_image, (size_t)firmware_image_length);
        board_.release_reset();
    }
    board_.attach_host(host_);
}

EmulatedSystem::~EmulatedSystem() = default;

void EmulatedSystem::install(platform::Machine& machine)
{
    uninstall();
    hid_class_.bind(&machine);
    if (options_.drivers == Drivers::none) {
        winusb_.bind(&machine);
        return;
    }
    machine.registry().create_key(HKEY_LOCAL_MACHINE, HidComPortDriver::serial_map);
    machine.add_device("\\\\.\\ezusb-0", ezusb_);
    machine.add_device(hid_driver_.port_path(), hid_driver_.port());
    hid_driver_.bind_registry(&machine.registry());
}

void EmulatedSystem::uninstall()
{
    hid_driver_.bind_registry(nullptr);
    hid_class_.bind(nullptr);
    winusb_.bind(nullptr);
    if (hid_driver_.port()->held())
        hid_driver_.port()->close();
}

bool EmulatedSystem::settle(sim::Ticks timeout)
{
    bool vendor = options_.drivers == Drivers::vendor;
    if (options_.board == BoardFixture::bridge)
        return board_.run_until([&] { return vendor ? hid_driver_.listed() : hid_class_.device() != nullptr; },
                                timeout);
    return board_.run_until([&] { return vendor ? ezusb_->board_served() : winusb_.device() != nullptr; }, timeout);
}

// ---- the clock ----

BoardClock::BoardClock(std::shared_ptr<EmulatedSystem> system)
    : system_(std::move(system)), epoch_(system_->scheduler().now())
{
}

BoardClock::~BoardClock()
{
    system_->uninstall();
}

platform::Nanoseconds BoardClock::now() const
{
    return nanoseconds_of(system_->scheduler().now() - epoch_);
}

void BoardClock::advance(platform::Nanoseconds duration)
{
    // The target is kept in nanoseconds, so that many short advances (10 us
    // per platform call) add up without rounding away.
    target_ = std::max(target_, now()) + duration;
    sim::Ticks goal = epoch_ + ticks_of(target_);
    sim::Ticks at = system_->scheduler().now();
    if (goal > at)
        system_->board().run_for(goal - at);
}

}  // namespace drivers
