// A serial port for tests: bytes queued by the test (each from a given
// emulated time on) are received; written bytes, the DCB and RTS/DTR are
// kept. on_write and on_io_control let a test answer as a driver would. Its
// input queue may be bounded as a driver's is: a byte that arrives while the
// queue is full is lost.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "clock.h"
#include "device.h"

namespace platform {

class ScriptedSerialDevice : public Device {
public:
    explicit ScriptedSerialDevice(const Clock& clock);
    // Queue bytes that the port receives from time at on.
    void receive(const std::string& bytes, Nanoseconds at = Nanoseconds{0});
    bool read(uint8_t* buffer, DWORD count, DWORD& done) override;
    bool write(const uint8_t* bytes, DWORD count, DWORD& done) override;
    bool io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                    DWORD& returned) override;
    bool setup_comm(DWORD in_queue, DWORD out_queue) override;
    bool get_comm_state(DCB& dcb) override;
    bool set_comm_state(const DCB& dcb) override;
    bool set_comm_mask(DWORD mask) override;
    bool escape_comm_function(DWORD function) override;
    bool clear_comm_error(DWORD& errors, COMSTAT& status) override;

    std::string written;  // every byte written, in order
    DCB dcb{};            // the state GetCommState reads and SetCommState writes
    bool rts = false;
    bool dtr = false;
    bool comm_calls_fail = false;  // make every comm function return FALSE
    bool settings_refused = false;  // SetCommState alone returns FALSE
    size_t input_queue_bytes = SIZE_MAX;  // the queue's bound
    size_t lost = 0;  // bytes that arrived while the queue was full
    std::function<void(uint8_t byte)> on_write;  // called for each written byte
    std::function<bool(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                       DWORD& returned)>
        on_io_control;

private:
    // Take the bytes due by now into the queue, dropping those that find it
    // full, and count the queue.
    DWORD waiting();
    struct Pending {
        uint8_t byte;
        Nanoseconds at;
    };
    const Clock& clock_;
    std::deque<Pending> pending_;  // bytes still to arrive
    std::deque<uint8_t> queue_;    // bytes arrived and not yet read
};

}  // namespace platform
