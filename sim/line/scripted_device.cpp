#include "sim/line/scripted_device.h"

#include <cstdio>

namespace sim {

ScriptedDevice::ScriptedDevice(Scheduler& scheduler, Wire& board_txd, Wire& board_rxd, std::uint32_t bits_per_second)
    : scheduler_(scheduler),
      uart_(scheduler, board_rxd, board_txd, bits_per_second,
            [this](std::uint8_t byte, bool stop_bit) { on_receive(byte, stop_bit); })
{
}

void ScriptedDevice::expect(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> answer)
{
    steps_.push_back(Step{std::move(bytes), std::move(answer)});
    answer_steps_without_bytes();
}

void ScriptedDevice::answer_steps_without_bytes()
{
    while (!steps_.empty() && steps_.front().expected.empty() && script_error_.empty()) {
        uart_.send(steps_.front().answer);
        steps_.pop_front();
        ++steps_done_;
    }
}

std::vector<std::uint8_t> ScriptedDevice::received_bytes() const
{
    std::vector<std::uint8_t> bytes;
    for (const Received& r : received_) bytes.push_back(r.byte);
    return bytes;
}

void ScriptedDevice::on_receive(std::uint8_t byte, bool stop_bit)
{
    received_.push_back({byte, stop_bit, scheduler_.now()});
    if (steps_.empty() || !script_error_.empty()) return;
    Step& step = steps_.front();
    std::uint8_t want = step.expected[step.matched];
    if (byte != want || !stop_bit) {
        char text[120];
        std::snprintf(text, sizeof text, "step %zu byte %zu: expected 0x%02X, got 0x%02X%s", steps_done_,
                      step.matched, want, byte, stop_bit ? "" : " with a bad stop bit");
        script_error_ = text;
        mismatch_ = Mismatch{steps_done_, step.matched, want, byte, stop_bit};
        return;
    }
    if (++step.matched < step.expected.size()) return;
    uart_.send(step.answer);
    steps_.pop_front();
    ++steps_done_;
    answer_steps_without_bytes();
}

} // namespace sim
