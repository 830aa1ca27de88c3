// run_terminal over arbitrary streams of keys and received bytes, each key
// and each burst of bytes arriving at its own emulated time: long lines
// (more keys than the line buffer holds), BS at the start of a line, the
// two-byte codes that begin with 0 or 0xE0, ESC anywhere. The port may also
// stop answering part-way (the bridge pulled out: every call on it fails).
// The run ends with two ESC keys (an ESC that cuts a line being sent is used
// up there, and the other ends the terminal at the editor), or at the
// world's time limit when an ESC is taken as the second byte of a two-byte
// key.
#include "serial/terminal.h"
#include "test_world.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

// A scripted port that fails every call from a given emulated time on.
class VanishingPort : public platform::ScriptedSerialDevice {
public:
    VanishingPort(const platform::Clock& clock, std::chrono::nanoseconds gone_at)
        : ScriptedSerialDevice(clock), clock_(clock), gone_at_(gone_at) {}
    bool gone() const { return clock_.now() >= gone_at_; }
    bool read(std::uint8_t* b, DWORD n, DWORD& done) override { return !gone() && ScriptedSerialDevice::read(b, n, done); }
    bool write(const std::uint8_t* b, DWORD n, DWORD& done) override
    {
        return !gone() && ScriptedSerialDevice::write(b, n, done);
    }
    bool escape_comm_function(DWORD f) override { return !gone() && ScriptedSerialDevice::escape_comm_function(f); }
    bool clear_comm_error(DWORD& e, COMSTAT& s) override { return !gone() && ScriptedSerialDevice::clear_comm_error(e, s); }

private:
    const platform::Clock& clock_;
    std::chrono::nanoseconds gone_at_;
};

const int special_keys[] = {27, 8, 13, 0, 0xE0, 10, 0x7F, 0x1FF};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider input(bytes, size);
    platform::TestWorld world;
    world.record_calls = false;
    auto gone_at = input.ConsumeBool() ? std::chrono::nanoseconds(input.ConsumeIntegralInRange<int>(0, 20'000'000))
                                       : std::chrono::nanoseconds::max();
    auto port = std::make_shared<VanishingPort>(world.clock(), gone_at);
    world.add_device("\\\\.\\COM5", port);

    std::chrono::nanoseconds at{0};
    std::size_t keys = 0;
    while (input.remaining_bytes() > 0) {
        at += std::chrono::microseconds(input.ConsumeIntegralInRange<int>(0, 500));
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            port->receive(input.ConsumeRandomLengthString(200), at);
            break;
        case 1:
            world.keys().push(special_keys[input.ConsumeIntegralInRange<int>(0, 7)], at);
            ++keys;
            break;
        case 2: { // a run of one key: a line longer than the buffer
            int key = input.ConsumeIntegral<std::uint8_t>();
            for (int n = input.ConsumeIntegralInRange<int>(0, 200); n > 0; --n, ++keys) world.keys().push(key, at);
            break;
        }
        default:
            world.keys().push(input.ConsumeIntegral<std::uint8_t>(), at);
            ++keys;
        }
    }
    world.keys().push(27, at);
    world.keys().push(27, at);
    world.time_limit = at + 50ms;

    try {
        if (run_terminal(5) != 0) std::abort();
    } catch (const platform::world_stalled&) {
        // The last ESC was taken as the second byte of a two-byte key: the
        // terminal waits on, as it should, until the world gives up.
    } catch (const platform::process_exit&) {
        std::abort(); // the port opened, so nothing may end the process
    }
    // Every written byte is a typed key or the CR that ends a line.
    if (port->written.size() > 2 * keys + 2) std::abort();
    return 0;
}
