// A device's defaults: it refuses every operation it does not offer.
#include "device.h"

namespace platform {

LONG Device::open(DWORD, DWORD) { return ERROR_SUCCESS; }
bool Device::read(uint8_t*, DWORD, DWORD& done) { done = 0; return false; }
bool Device::write(const uint8_t*, DWORD, DWORD& done) { done = 0; return false; }
std::shared_ptr<PendingIo> Device::start_read(uint8_t* buffer, DWORD count)
{
    DWORD done = 0;
    bool ok = read(buffer, count, done);
    return std::make_shared<FinishedIo>(ok, done);
}
std::shared_ptr<PendingIo> Device::start_write(const uint8_t* bytes, DWORD count)
{
    DWORD done = 0;
    bool ok = write(bytes, count, done);
    return std::make_shared<FinishedIo>(ok, done);
}
bool Device::io_control(DWORD, const uint8_t*, DWORD, uint8_t*, DWORD, DWORD& returned)
{
    returned = 0;
    return false;
}
bool Device::setup_comm(DWORD, DWORD) { return false; }
bool Device::get_comm_state(DCB&) { return false; }
bool Device::set_comm_state(const DCB&) { return false; }
bool Device::set_comm_mask(DWORD) { return false; }
bool Device::escape_comm_function(DWORD) { return false; }
bool Device::clear_comm_error(DWORD&, COMSTAT&) { return false; }

bool escape_modem_line(DWORD function, bool& rts, bool& dtr)
{
    switch (function) {
    case SETRTS: rts = true; return true;
    case CLRRTS: rts = false; return true;
    case SETDTR: dtr = true; return true;
    case CLRDTR: dtr = false; return true;
    default: return false;
    }
}

}  // namespace platform
