#include "reconnecting_port.h"

namespace bridge_pty {

ReconnectingPort::ReconnectingPort()
{
    dcb_.DCBlength = sizeof(DCB);
    dcb_.BaudRate = 9600;
    dcb_.fBinary = 1;
    dcb_.ByteSize = 8;
}

void ReconnectingPort::attach(std::shared_ptr<platform::Device> port)
{
    if (port_)
        port_->close();
    port_ = std::move(port);
    if (!port_)
        return;
    if (in_queue_ || out_queue_)
        port_->setup_comm(in_queue_, out_queue_);
    if (dcb_set_)
        port_->set_comm_state(dcb_);
    port_->escape_comm_function(rts_ ? SETRTS : CLRRTS);
    port_->escape_comm_function(dtr_ ? SETDTR : CLRDTR);
}

bool ReconnectingPort::connected()
{
    DWORD errors = 0;
    COMSTAT status{};
    return port_ && port_->clear_comm_error(errors, status);
}

LONG ReconnectingPort::open(DWORD, DWORD)
{
    return ERROR_SUCCESS;
}

void ReconnectingPort::close()
{
    attach(nullptr);
}

bool ReconnectingPort::read(uint8_t* buffer, DWORD count, DWORD& done)
{
    done = 0;
    return port_ && port_->read(buffer, count, done);
}

bool ReconnectingPort::write(const uint8_t* bytes, DWORD count, DWORD& done)
{
    done = 0;
    return port_ && port_->write(bytes, count, done);
}

bool ReconnectingPort::setup_comm(DWORD in_queue, DWORD out_queue)
{
    in_queue_ = in_queue;
    out_queue_ = out_queue;
    if (port_)
        port_->setup_comm(in_queue, out_queue);
    return true;
}

bool ReconnectingPort::get_comm_state(DCB& dcb)
{
    dcb = dcb_;
    return true;
}

bool ReconnectingPort::set_comm_state(const DCB& dcb)
{
    // Refused by the board now, the setting is still what the program asked
    // for, and is tried again on the next board.
    dcb_ = dcb;
    dcb_set_ = true;
    return !port_ || port_->set_comm_state(dcb);
}

bool ReconnectingPort::set_comm_mask(DWORD mask)
{
    return !port_ || port_->set_comm_mask(mask);
}

bool ReconnectingPort::escape_comm_function(DWORD function)
{
    if (!platform::escape_modem_line(function, rts_, dtr_))
        return false;
    return !port_ || port_->escape_comm_function(function);
}

bool ReconnectingPort::clear_comm_error(DWORD& errors, COMSTAT& status)
{
    errors = 0;
    status = COMSTAT{};
    return port_ && port_->clear_comm_error(errors, status);
}

}  // namespace bridge_pty
