// A COM port that outlives the boards behind it: what bridge-pty's pty server
// holds, so that the pty (and the terminal program on
// it) stays while the real board is unplugged and plugged in again.
//
// It forwards every call to the port attached now. It keeps what was set
// (the DCB, the queue sizes, RTS and DTR) and sets it again on each port
// attached, so a board plugged back in runs at the speed the program chose.
// With no port attached, or with the attached one's board gone, the calls
// that move bytes fail (the bytes wait in the pty) while the settings are
// kept and succeed.
#pragma once

#include "device.h"

#include <memory>

namespace bridge_pty {

class ReconnectingPort : public platform::Device {
public:
    ReconnectingPort();
    // Serve through port (open already), setting again what was set; null:
    // none. The previous port is closed.
    void attach(std::shared_ptr<platform::Device> port);
    // A port is attached and its board answers.
    bool connected();

    LONG open(DWORD access, DWORD share_mode) override;
    void close() override;
    bool read(uint8_t* buffer, DWORD count, DWORD& done) override;
    bool write(const uint8_t* bytes, DWORD count, DWORD& done) override;
    bool setup_comm(DWORD in_queue, DWORD out_queue) override;
    bool get_comm_state(DCB& dcb) override;
    bool set_comm_state(const DCB& dcb) override;
    bool set_comm_mask(DWORD mask) override;
    bool escape_comm_function(DWORD function) override;
    bool clear_comm_error(DWORD& errors, COMSTAT& status) override;

private:
    std::shared_ptr<platform::Device> port_;
    DCB dcb_{};
    bool dcb_set_ = false;
    DWORD in_queue_ = 0;
    DWORD out_queue_ = 0;
    bool rts_ = false;
    bool dtr_ = false;
};

}  // namespace bridge_pty
