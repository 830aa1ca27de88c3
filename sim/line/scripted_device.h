// A scripted serial device at the far end of the board's line, for tests.
//
// It runs at a rate of its own. A script is a list of steps, each the bytes
// the device expects next and the bytes it answers once they have all come;
// send() puts bytes on the line at once, outside the script. Everything
// received is recorded with its time and whether its stop bit was good, so a
// test can check what the board sent and when. The first byte that does not
// match its step (or arrives with a bad stop bit while a step waits) stops
// the script and is described in script_error().
#pragma once

#include "sim/core/scheduler.h"
#include "sim/line/line_uart.h"
#include "sim/line/wire.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class ScriptedDevice {
public:
    struct Received {
        std::uint8_t byte;
        bool stop_bit_ok;
        Ticks at;   // when the stop bit was decided (to within an instruction of the core)
    };

    ScriptedDevice(Scheduler& scheduler, Wire& board_txd, Wire& board_rxd, std::uint32_t bits_per_second);

    void send(const std::vector<std::uint8_t>& bytes) { uart_.send(bytes); }
    // Add a step: wait for `bytes` (none: answer as soon as the step is
    // reached), then send `answer`.
    void expect(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> answer = {});

    const std::vector<Received>& received() const { return received_; }
    std::vector<std::uint8_t> received_bytes() const;
    // Bytes still to be sent.
    std::size_t pending() const { return uart_.pending(); }
    // Every step matched and answered.
    bool script_done() const { return steps_.empty() && script_error_.empty(); }
    const std::string& script_error() const { return script_error_; }
    // The byte that stopped the script, when one has.
    struct Mismatch {
        std::size_t step = 0;  // from 0, in the order expect() was called
        std::size_t byte = 0;  // within the step's expected bytes
        std::uint8_t expected = 0;
        std::uint8_t got = 0;
        bool stop_bit_ok = true;
    };
    const std::optional<Mismatch>& mismatch() const { return mismatch_; }

private:
    struct Step {
        std::vector<std::uint8_t> expected;
        std::vector<std::uint8_t> answer;
        std::size_t matched = 0;
    };

    void on_receive(std::uint8_t byte, bool stop_bit);
    // A step that expects nothing answers as soon as it is reached.
    void answer_steps_without_bytes();

    Scheduler& scheduler_;
    LineUart uart_;
    std::vector<Received> received_;
    std::deque<Step> steps_;
    std::size_t steps_done_ = 0;
    std::string script_error_;
    std::optional<Mismatch> mismatch_;
};

} // namespace sim
