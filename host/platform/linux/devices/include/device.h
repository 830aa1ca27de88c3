// One device behind a \\.\ name. Every operation answers as the driver
// would: TRUE/FALSE results, with *done counts. The defaults refuse
// (FALSE), so a device implements only what it offers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

namespace platform {

// One ReadFile or WriteFile in progress. finished() takes in what has come
// and tells whether it has ended; then ok, done and error say how (error 0:
// the device gave no code, GetLastError keeps its value). cancel() ends it
// with ERROR_OPERATION_ABORTED unless it has ended already.
class PendingIo {
public:
    virtual ~PendingIo() = default;
    virtual bool finished() = 0;
    virtual void cancel() = 0;
    bool ok = false;
    DWORD done = 0;
    DWORD error = 0;
};

// A PendingIo that ended when it was made.
class FinishedIo : public PendingIo {
public:
    FinishedIo(bool succeeded, DWORD count, DWORD error_code = 0)
    {
        ok = succeeded;
        done = count;
        error = error_code;
    }
    bool finished() override { return true; }
    void cancel() override {}
};

class Device {
public:
    virtual ~Device() = default;
    // CreateFileA reached this device (the sharing rules have been checked):
    // ERROR_SUCCESS, or the error that refuses the open.
    virtual LONG open(DWORD access, DWORD share_mode);
    // The last handle of one open was closed.
    virtual void close() {}
    virtual bool read(uint8_t* buffer, DWORD count, DWORD& done);
    virtual bool write(const uint8_t* bytes, DWORD count, DWORD& done);
    // ReadFile and WriteFile, overlapped or not (then the World waits for
    // the end): by default read() and write(), ended at once. The buffer
    // stays the caller's until the operation has ended.
    virtual std::shared_ptr<PendingIo> start_read(uint8_t* buffer, DWORD count);
    virtual std::shared_ptr<PendingIo> start_write(const uint8_t* bytes, DWORD count);
    // DeviceIoControl; returned holds the byte count the driver reports.
    virtual bool io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                            DWORD& returned);
    virtual bool setup_comm(DWORD in_queue, DWORD out_queue);
    virtual bool get_comm_state(DCB& dcb);
    virtual bool set_comm_state(const DCB& dcb);
    virtual bool set_comm_mask(DWORD mask);
    virtual bool escape_comm_function(DWORD function);
    virtual bool clear_comm_error(DWORD& errors, COMSTAT& status);
};

// EscapeCommFunction on a serial device's RTS and DTR: SETRTS, CLRRTS,
// SETDTR or CLRDTR sets its line and is TRUE; any other function is FALSE.
bool escape_modem_line(DWORD function, bool& rts, bool& dtr);

}  // namespace platform
