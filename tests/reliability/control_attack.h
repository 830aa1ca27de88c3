// SETUP packets against the bridge's endpoint 0, on the emulated board
// running the real image, driven transaction by transaction on the device
// port (below the emulated host's transfer logic, which only makes
// well-formed transfers).
//
// Each request is one of: the next (bmRequestType, bRequest) pair of a sweep
// over all 65,536 in a shuffled order; a valid request (those an operating
// system and the bridge's driver send) with one to three fields mutated; or
// eight random bytes. wValue, wIndex and wLength favour the odd values (0,
// 1, 63-65, 255, 256, 0xFFFF ...). Its data stage is carried out normally,
// left out, cut short, made too long, or abandoned (nothing after the
// SETUP, or after part of the data). Now and then a bus reset or a suspend
// and resume comes between two requests.
//
// What counts as the request's end: its status stage is acknowledged
// (completed) or a stage is stalled. A valid request must end within
// `stage_limit` of emulated time, and the firmware must then get back to its
// main loop. Any other request may leave the firmware waiting for the host
// (a data stage the host broke, or one whose direction disagrees with what
// the firmware serves: a descriptor asked for host-to-device, a SET_REPORT
// asked for device-to-host); then the next request, a probe (GET_STATUS of
// the device, which must complete with its two bytes), shows that the next
// SETUP ended the wait and left nothing behind. After an abandoned
// transfer the next SETUP comes a millisecond or two later, as a host's
// next transfer would. Requests of the reserved type and
// vendor requests must stall. Seeded: the same seed makes the same run.
//
// The chip's own firmware-load request (0x40, 0xA0) is left out: it writes
// the 8051's RAM and CPUCS by design, without the firmware.
#pragma once

#include "bridge_world.h"
#include "sim/usb/device_port.h"

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace reliability {

struct ControlAttackFigures {
    std::uint64_t requests = 0;
    std::uint64_t completed = 0;
    std::uint64_t stalled = 0;
    std::uint64_t waited_for_next_setup = 0; // the firmware still busy with a request: the next SETUP ended it
    std::uint64_t held_until_next_setup = 0; // a normal data stage, yet the status stage stayed held
    std::uint64_t probes = 0;
    std::uint64_t data_missing = 0, data_short = 0, data_long = 0, data_abandoned = 0;
    std::uint64_t bus_resets = 0;
    std::uint64_t suspends = 0;
    std::uint64_t pairs_swept = 0;            // distinct (bmRequestType, bRequest) of the sweep
    std::uint64_t failures = 0;
};

class ControlAttack {
public:
    ControlAttack(bridge_test::BridgeWorld& world, std::uint32_t seed);

    // Send `requests` requests (probes not counted among them).
    void run(std::uint64_t requests);
    // Bring the device back to a usable state as a host would after such a
    // storm: bus reset, enumeration, both data endpoints un-halted (with the
    // host's toggles reset) and the line speed set. False when that fails.
    bool recover(std::uint32_t bits_per_second);

    const ControlAttackFigures& figures() const { return figures_; }
    // The first few failures, described.
    const std::vector<std::string>& failures() const { return failure_text_; }
    // Direction, type bits and bRequest of the requests held until the next SETUP.
    const std::set<std::string>& held_kinds() const { return held_kinds_; }

    sim::Ticks stage_limit = 20 * sim::ticks_per_ms;

private:
    enum class Plan { normal, missing, cut_short, too_long, abandoned };
    enum class End { completed, stalled, no_end, abandoned };

    sim::usb::SetupPacket next_request(std::uint64_t index);
    std::uint16_t odd_word();
    Plan choose_plan(const sim::usb::SetupPacket& setup);
    // One request, transaction by transaction; the data of an IN stage goes to `in_data`.
    End send(const sim::usb::SetupPacket& setup, Plan plan, std::vector<std::uint8_t>* in_data = nullptr);
    // One transaction, retried while NAKed, for at most stage_limit.
    sim::usb::Handshake in(std::uint8_t endpoint, std::vector<std::uint8_t>& packet, sim::Ticks limit);
    sim::usb::Handshake out(const std::uint8_t* data, std::size_t length, bool toggle, sim::Ticks limit);
    void probe();
    void note_held(const sim::usb::SetupPacket& setup);
    // Whether the firmware gets back to a pass of bridge_poll within stage_limit.
    bool back_in_main_loop();
    void between_requests();
    void fail(const std::string& what, const sim::usb::SetupPacket& setup);

    bridge_test::BridgeWorld& world_;
    sim::usb::DevicePort& port_;
    std::mt19937 random_;
    std::vector<std::uint16_t> sweep_order_;
    std::uint8_t address_;
    std::uint64_t passes_ = 0; // passes of bridge_poll
    ControlAttackFigures figures_;
    std::vector<std::string> failure_text_;
    std::set<std::string> held_kinds_;
    bool well_formed_ = false; // the request is a valid one, unmutated
    std::string last_request_; // described, for failures seen after it
};

} // namespace reliability
