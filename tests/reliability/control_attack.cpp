/*
 * Builds randomised SETUP requests and carries each through its data and status stages on the
 * device port, so that a stage can be broken on purpose. The run loop picks a request and a plan,
 * sends them, judges how the transfer ended, and sends a GET_STATUS probe when the device may
 * still be waiting. One generator feeds the requests, plans, filler and pauses, so adding or
 * moving a single draw changes everything after it for a given seed. The address in use and the
 * count of main loop passes are shared state that must follow what the device does.
 */
#include "control_attack.h"

#include "sim/usb/usb_host.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

namespace reliability {
namespace {

using sim::usb::Handshake;
using sim::usb::SetupPacket;

constexpr std::size_t packet_bytes = sim::usb::max_packet;
constexpr std::size_t failure_text_limit = 20;

// Requests an operating system and the bridge's driver send, to mutate.
const SetupPacket valid_requests[] = {
    {0x80, 0x06, 0x0100, 0x0000, 64},  {0x80, 0x06, 0x0100, 0x0000, 18},  {0x80, 0x06, 0x0200, 0x0000, 9},
    {0x80, 0x06, 0x0200, 0x0000, 255}, {0x80, 0x06, 0x0300, 0x0000, 255}, {0x80, 0x06, 0x0301, 0x0409, 255},
    {0x80, 0x06, 0x0302, 0x0409, 255}, {0x81, 0x06, 0x2200, 0x0000, 100}, {0x81, 0x06, 0x2100, 0x0000, 9},
    {0x00, 0x05, 0x0003, 0x0000, 0},   {0x00, 0x09, 0x0001, 0x0000, 0},   {0x21, 0x0A, 0x0000, 0x0000, 0},
    {0xA1, 0x01, 0x0300, 0x0000, 5},   {0x21, 0x09, 0x0300, 0x0000, 5},   {0x80, 0x00, 0x0000, 0x0000, 2},
    {0x81, 0x00, 0x0000, 0x0000, 2},   {0x82, 0x00, 0x0000, 0x0081, 2},   {0x00, 0x03, 0x0001, 0x0000, 0},
    {0x00, 0x01, 0x0001, 0x0000, 0},   {0x02, 0x01, 0x0000, 0x0081, 0},   {0x02, 0x03, 0x0000, 0x0002, 0},
    {0x80, 0x08, 0x0000, 0x0000, 1},   {0x81, 0x0A, 0x0000, 0x0000, 1},   {0x01, 0x0B, 0x0000, 0x0000, 0},
    {0xC0, 0xA0, 0x0A58, 0x0000, 18},
};

// Values on both sides of 64, 128, 256 and 32768, where packet sizes, byte counters and sign bits
// change, plus 0xFF00, whose low byte alone would read as zero.
const std::uint16_t odd_words[] = {0x0000, 0x0001, 0x0002, 0x0005, 0x003F, 0x0040, 0x0041, 0x007F, 0x0080,
                                   0x0081, 0x00FF, 0x0100, 0x0101, 0x01FF, 0x7FFF, 0x8000, 0xFF00, 0xFFFF};

bool chip_download(const SetupPacket& s) { return s.request == 0xA0 && s.request_type == 0x40; }

} // namespace

// The world must be enumerated already, because the address is copied from the host here and
// tracked separately from then on.
ControlAttack::ControlAttack(bridge_test::BridgeWorld& world, std::uint32_t seed)
    : world_(world), port_(world.board.usb()), random_(seed), sweep_order_(65536), address_(world.host.address())
{
    std::iota(sweep_order_.begin(), sweep_order_.end(), 0);
    // The standard fixes the output of mt19937 but not the algorithm of std::shuffle, so a seed
    // repeats a run only with the same standard library.
    std::shuffle(sweep_order_.begin(), sweep_order_.end(), random_);
    // The callback holds this object's address, so the object must neither move nor go away while
    // the world can still poll.
    world_.on_poll([this] { ++passes_; });
}

std::uint16_t ControlAttack::odd_word()
{
    if (random_() % 2) return odd_words[random_() % std::size(odd_words)];
    return static_cast<std::uint16_t>(random_());
}

// Even indexes take the next pair of the sweep, so the sweep advances at a fixed rate whatever the
// generator gives. Odd ones are a listed request three times in four and raw bytes otherwise.
SetupPacket ControlAttack::next_request(std::uint64_t index)
{
    SetupPacket s;
    well_formed_ = false;
    if (index % 2 == 0) { // the sweep over every pair
        // A pair holds the request type in its high byte: 0x8006 becomes type 0x80, request 0x06.
        // The braces below evaluate the three odd_word() calls left to right, which keeps the
        // draws in a fixed order. Past 65,536 pairs the sweep starts over and no longer counts.
        std::uint16_t pair = sweep_order_[(index / 2) % sweep_order_.size()];
        if (index / 2 < sweep_order_.size()) ++figures_.pairs_swept;
        s = {static_cast<std::uint8_t>(pair >> 8), static_cast<std::uint8_t>(pair), odd_word(), odd_word(),
             odd_word()};
    } else if (random_() % 4 != 0) { // a valid request, mutated
        s = valid_requests[random_() % std::size(valid_requests)];
        int mutations = static_cast<int>(random_() % 4);
        // No mutation, one case in four, leaves a request the firmware has to finish, and run()
        // holds it to the stricter checks. A mutation that happens to redraw the same value still
        // clears the flag.
        well_formed_ = mutations == 0;
        for (int n = mutations; n > 0; --n) {
            switch (random_() % 6) {
            case 0: s.request_type = static_cast<std::uint8_t>(random_()); break;
            case 1: s.request_type ^= static_cast<std::uint8_t>(1u << (random_() % 8)); break;
            case 2: s.request = static_cast<std::uint8_t>(random_()); break;
            case 3: s.value = odd_word(); break;
            case 4: s.index = odd_word(); break;
            default: s.length = odd_word(); break;
            }
        }
    } else { // eight random bytes
        std::array<std::uint8_t, 8> b;
        for (auto& x : b) x = static_cast<std::uint8_t>(random_());
        s = SetupPacket::from_bytes(b.data());
    }
    // Long IN stages of the chip's own memory read cost time and test nothing of the firmware.
    if (s.request == 0xA0 && s.length > 256) s.length = static_cast<std::uint16_t>(s.length & 0xFF);
    return s;
}

ControlAttack::Plan ControlAttack::choose_plan(const SetupPacket& s)
{
    unsigned r = random_() % 16;
    // With a data stage, the sixteenths are ten normal, two missing, one short, one long and two
    // abandoned. Without one there is nothing to omit or shorten, so draws 10 to 12 become normal
    // too.
    if (r < 10 || (s.length == 0 && r < 13)) return Plan::normal;
    if (r < 12) return Plan::missing;
    if (r < 13) return Plan::cut_short;
    if (r < 14) return Plan::too_long;
    return Plan::abandoned;
}

// Tries at least once, since the limit is looked at only after a NAK. The packet is replaced on an
// ACK and otherwise left as the caller passed it.
Handshake ControlAttack::in(std::uint8_t endpoint, std::vector<std::uint8_t>& packet, sim::Ticks limit)
{
    sim::Ticks give_up = world_.scheduler.now() + limit;
    for (;;) {
        std::array<std::uint8_t, packet_bytes> data{};
        std::size_t length = 0;
        bool toggle = false;
        Handshake h = port_.in(address_, endpoint, data.data(), length, toggle);
        // The bus time has to pass here because the firmware needs emulated time to arm its reply;
        // a NAK is charged as an empty transaction.
        world_.run_for(sim::usb::transaction_ticks(h == Handshake::ack ? length : 0));
        if (h == Handshake::ack) packet.assign(data.begin(), data.begin() + std::min(length, packet_bytes));
        if (h != Handshake::nak || world_.scheduler.now() >= give_up) return h;
        world_.run_for(10 * sim::ticks_per_us);
    }
}

Handshake ControlAttack::out(const std::uint8_t* data, std::size_t length, bool toggle, sim::Ticks limit)
{
    sim::Ticks give_up = world_.scheduler.now() + limit;
    for (;;) {
        Handshake h = port_.out(address_, 0, data, length, toggle);
        // The data goes over the bus before the handshake, so a NAKed try costs the full length.
        // Each retry repeats the same bytes with the same toggle.
        world_.run_for(sim::usb::transaction_ticks(length));
        if (h != Handshake::nak || world_.scheduler.now() >= give_up) return h;
        world_.run_for(10 * sim::ticks_per_us);
    }
}

// Runs SETUP, data and status in order. A stall in either later stage ends the transfer at once,
// while a data stage that stays NAKed or unanswered still goes on to the status stage.
ControlAttack::End ControlAttack::send(const SetupPacket& setup, Plan plan, std::vector<std::uint8_t>* in_data)
{
    const sim::Ticks data_limit = 2 * sim::ticks_per_ms;
    // A transfer broken on purpose may be held for good, so it gets 2 ms instead of the full stage
    // limit.
    const sim::Ticks status_limit = plan == Plan::normal ? stage_limit : data_limit;
    if (port_.setup(address_, setup) != Handshake::ack) {
        fail("SETUP not acknowledged", setup);
        return End::no_end;
    }
    world_.run_for(sim::usb::transaction_ticks(8));

    const bool in_request = setup.device_to_host();
    const std::size_t length = setup.length;
    std::array<std::uint8_t, packet_bytes> filler;
    // Drawn for IN requests as well, so the number of draws does not depend on direction. Every
    // OUT packet of the request reuses these bytes.
    for (auto& b : filler) b = static_cast<std::uint8_t>(random_());

    if (plan == Plan::abandoned) {
        if (length > 0 && random_() % 2) { // one data transaction, then nothing
            std::vector<std::uint8_t> packet;
            if (in_request) in(0, packet, data_limit);
            else out(filler.data(), std::min(length, packet_bytes), true, data_limit);
        }
        return End::abandoned;
    }

    // The data stage of a control transfer starts with DATA1 and alternates from there; the status
    // stage is DATA1 whatever came before.
    bool toggle = true;
    if (length > 0 && plan != Plan::missing) {
        // Bytes to move: all, one packet's worth or less, or more than wLength.
        std::size_t goal = length;
        // Stays below both wLength and one packet: wLength 5 gives 0 to 4 bytes, wLength 255 gives
        // 0 to 63. An IN packet cannot be cut by the host, so there the goal just stops the loop
        // after the first packet.
        if (plan == Plan::cut_short) goal = random_() % std::min(length, packet_bytes);
        // One to 128 bytes too many: wLength 18 gives 19 to 146. On IN a short reply ends the
        // stage first, so an extra packet is asked for only after full ones.
        if (plan == Plan::too_long) goal = length + 1 + random_() % (2 * packet_bytes);
        std::size_t moved = 0;
        // A goal of 130 bytes goes out as 64, 64 and 2. The test on the first pass lets a goal of
        // zero still make one transaction, an empty packet on OUT.
        for (bool first = true; moved < goal || (first && goal == 0); first = false) {
            Handshake h;
            std::size_t piece = 0;
            if (in_request) {
                std::vector<std::uint8_t> packet;
                h = in(0, packet, data_limit);
                piece = packet.size();
                // Keeps no more than wLength bytes: with wLength 100 and 64 already moved, a full
                // packet adds 36. The inner minimum stops the unsigned subtraction from wrapping
                // once more than wLength has moved.
                if (in_data && h == Handshake::ack)
                    in_data->insert(in_data->end(), packet.begin(), packet.begin() + std::min(piece, length - std::min(length, moved)));
            } else {
                piece = std::min(goal - moved, packet_bytes);
                h = out(filler.data(), piece, toggle, data_limit);
                toggle = !toggle;
            }
            if (h == Handshake::stall) return End::stalled;
            if (h != Handshake::ack) break; // nothing more to take or give: on to the status stage
            moved += piece;
            if (piece < packet_bytes) break;  // a short packet ends the data stage
        }
    }

    Handshake status;
    // Status runs against the direction of the data, and is IN when wLength is zero, even if the
    // type byte says device-to-host.
    if (in_request && length > 0) {
        status = out(nullptr, 0, true, status_limit);
    } else {
        std::vector<std::uint8_t> packet;
        status = in(0, packet, status_limit);
        if (status == Handshake::ack && !packet.empty()) fail("status stage carried data", setup);
    }
    if (status == Handshake::ack) return End::completed;
    if (status == Handshake::stall) return End::stalled;
    // Silence is a failure under any plan. A status stage still NAKed at the limit is reported as
    // no end, and run() decides whether that was allowed.
    if (status == Handshake::none) fail("status stage not answered", setup);
    return End::no_end;
}

void ControlAttack::fail(const std::string& what, const SetupPacket& s)
{
    ++figures_.failures;
    // The counter has already risen, so the total stays exact while the descriptions stop at
    // twenty.
    if (failure_text_.size() >= failure_text_limit) return;
    char text[160];
    std::snprintf(text, sizeof text, "request %llu (%02X %02X %04X %04X %04X): %s",
                  static_cast<unsigned long long>(figures_.requests), s.request_type, s.request, s.value, s.index,
                  s.length, what.c_str());
    failure_text_.emplace_back(text);
}

void ControlAttack::note_held(const SetupPacket& s)
{
    ++figures_.held_until_next_setup;
    char kind[48];
    // The mask drops the recipient, so types 0x21 and 0x22 with request 0x09 both become "OUT 20
    // 09" and the set keeps one entry.
    std::snprintf(kind, sizeof kind, "%s %02X %02X", s.device_to_host() ? "IN" : "OUT", s.request_type & 0x60,
                  s.request);
    held_kinds_.insert(kind);
}

bool ControlAttack::back_in_main_loop()
{
    // Compared with a snapshot taken now, so passes made during the transfer do not count as a
    // return.
    std::uint64_t before = passes_;
    return world_.run_until([&] { return passes_ != before; }, stage_limit);
}

void ControlAttack::probe()
{
    const SetupPacket get_status{0x80, 0x00, 0x0000, 0x0000, 2};
    ++figures_.probes;
    std::vector<std::uint8_t> data;
    End end = send(get_status, Plan::normal, &data);
    // The size is tested before the bytes are read. Bit 1, remote wakeup, may be set because the
    // attack itself sends SET_FEATURE for it; every other bit must be zero.
    if (end != End::completed) fail("the probe after a broken request did not complete", get_status);
    else if (data.size() != 2 || (data[0] & ~0x02) != 0 || data[1] != 0) {
        std::string bytes;
        for (std::uint8_t b : data) bytes += " " + std::to_string(b);
        fail("the probe's status is wrong (after " + last_request_ + "):" + bytes, get_status);
    }
    if (!back_in_main_loop()) fail("no pass of the main loop after the probe", get_status);
}

void ControlAttack::between_requests()
{
    world_.run_for(static_cast<sim::Ticks>(random_() % 200) * sim::ticks_per_us);
    unsigned r = random_() % 1000;
    // Two draws in a thousand reset the bus and one suspends it, about 280 and 140 times in
    // 140,000 requests.
    if (r < 2) {
        ++figures_.bus_resets;
        world_.host.reset_bus();
        world_.run_ms(25);
        // A reset returns the device to address 0, and it is not enumerated again here: the attack
        // goes on at address 0 until a SET_ADDRESS completes. A suspend keeps the address.
        address_ = 0;
    } else if (r < 3) {
        ++figures_.suspends;
        world_.host.suspend();
        world_.run_ms(3 + random_() % 5);
        world_.host.resume();
        world_.run_ms(25);
    }
}

void ControlAttack::run(std::uint64_t requests)
{
    for (std::uint64_t i = 0; i < requests; ++i) {
        between_requests();
        SetupPacket setup = next_request(i);
        // Becomes an ordinary vendor request, which the check further down expects to stall.
        if (chip_download(setup)) setup.request = 0xA1;
        Plan plan = choose_plan(setup);
        switch (plan) {
        case Plan::missing: ++figures_.data_missing; break;
        case Plan::cut_short: ++figures_.data_short; break;
        case Plan::too_long: ++figures_.data_long; break;
        case Plan::abandoned: ++figures_.data_abandoned; break;
        default: break;
        }
        // Counted before sending, so failure texts number requests from 1, and a failing probe
        // carries the number of the request it follows.
        ++figures_.requests;
        char text[64];
        std::snprintf(text, sizeof text, "%02X %02X %04X %04X %04X plan %d", setup.request_type, setup.request,
                      setup.value, setup.index, setup.length, static_cast<int>(plan));
        last_request_ = text;
        End end = send(setup, plan);
        if (end == End::completed) ++figures_.completed;
        if (end == End::stalled) ++figures_.stalled;
        // Followed only after a completed status stage, when the new address takes effect. The
        // mask matters for mutated values: 0xFFFF gives address 0x7F.
        if (end == End::completed && setup.request_type == 0x00 && setup.request == 0x05)
            address_ = static_cast<std::uint8_t>(setup.value & 0x7F); // the chip's SET_ADDRESS

        unsigned type = setup.request_type & 0x60;
        bool must_stall = type == 0x60 || (type == 0x40 && setup.request != 0xA0);
        if (must_stall && plan != Plan::abandoned && end == End::completed) fail("completed instead of stalled", setup);
        if (plan == Plan::normal && end == End::no_end) {
            if (well_formed_) fail("the status stage was never released", setup);
            else note_held(setup);
        }

        // The wait for a main loop pass is skipped when the transfer did not end, since the
        // firmware may be waiting for the very SETUP that probe() sends.
        if (end == End::no_end || end == End::abandoned || !back_in_main_loop()) {
            if (plan == Plan::normal && end != End::no_end && well_formed_)
                fail("no pass of the main loop after the request", setup);
            ++figures_.waited_for_next_setup;
            // A host gives up a transfer after a time-out, not microseconds
            // after its last packet, which could meet the firmware still
            // closing the request it has just served.
            if (end == End::abandoned) world_.run_for(sim::ticks_per_ms + random_() % sim::ticks_per_ms);
            probe();
        }
    }
}

bool ControlAttack::recover(std::uint32_t bits_per_second)
{
    world_.host.reset_bus();
    world_.run_ms(25);
    if (!world_.host.enumerate_sync()) return false;
    address_ = world_.host.address();
    // Clearing a halt sets the device's toggle back to DATA0, so the host's toggle has to go back
    // with it; out of step, the first packet would be taken for a repeat and dropped.
    for (std::uint16_t endpoint : {0x81, 0x02}) {
        if (world_.host.control_sync({0x02, 0x01, 0x0000, endpoint, 0}).result != sim::usb::Result::ok) return false;
        world_.host.reset_toggle(static_cast<std::uint8_t>(endpoint));
    }
    return world_.client.set_speed(bits_per_second) == sim::usb::Result::ok;
}

} // namespace reliability
