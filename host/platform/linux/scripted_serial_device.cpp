// The tests' serial port: scripted received bytes, kept written bytes and
// line state.
#include "scripted_serial_device.h"

#include <algorithm>

namespace platform {

ScriptedSerialDevice::ScriptedSerialDevice(const Clock& clock) : clock_(clock)
{
    // What a serial driver reports before anyone sets it: 9600 8N1, binary.
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
}

void ScriptedSerialDevice::receive(const std::string& bytes, Nanoseconds at)
{
    for (unsigned char c : bytes)
        pending_.push_back({c, at});
}

DWORD ScriptedSerialDevice::waiting()
{
    while (!pending_.empty() && pending_.front().at <= clock_.now()) {
        if (queue_.size() < input_queue_bytes)
            queue_.push_back(pending_.front().byte);
        else
            lost++;
        pending_.pop_front();
    }
    return (DWORD)queue_.size();
}

bool ScriptedSerialDevice::read(uint8_t* buffer, DWORD count, DWORD& done)
{
    done = std::min(count, waiting());
    for (DWORD i = 0; i < done; i++) {
        buffer[i] = queue_.front();
        queue_.pop_front();
    }
    return true;
}

bool ScriptedSerialDevice::write(const uint8_t* bytes, DWORD count, DWORD& done)
{
    for (DWORD i = 0; i < count; i++) {
        written.push_back((char)bytes[i]);
        if (on_write)
            on_write(bytes[i]);
    }
    done = count;
    return true;
}

bool ScriptedSerialDevice::io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out,
                                      DWORD out_bytes, DWORD& returned)
{
    returned = 0;
    return on_io_control && on_io_control(code, in, in_bytes, out, out_bytes, returned);
}

bool ScriptedSerialDevice::setup_comm(DWORD, DWORD) { return !comm_calls_fail; }

bool ScriptedSerialDevice::get_comm_state(DCB& state)
{
    if (comm_calls_fail)
        return false;
    state = dcb;
    return true;
}

bool ScriptedSerialDevice::set_comm_state(const DCB& state)
{
    if (comm_calls_fail || settings_refused)
        return false;
    dcb = state;
    return true;
}

bool ScriptedSerialDevice::set_comm_mask(DWORD) { return !comm_calls_fail; }

bool ScriptedSerialDevice::escape_comm_function(DWORD function)
{
    return !comm_calls_fail && escape_modem_line(function, rts, dtr);
}

bool ScriptedSerialDevice::clear_comm_error(DWORD& errors, COMSTAT& status)
{
    if (comm_calls_fail)
        return false;
    errors = 0;
    status = COMSTAT{};
    status.cbInQue = waiting();
    return true;
}

}  // namespace platform
