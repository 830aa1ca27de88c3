// The calls on files and devices: CreateFileA with Windows' sharing rules,
// then every call on a handle, charged, recorded and passed to its device.
#include "world.h"
#include "hid_device.h"
#include "world_on_handle.h"

namespace platform {

namespace {

// True when the rights of one open allow another under the given share mode.
bool share_allows(DWORD access, DWORD share_mode)
{
    if ((access & GENERIC_READ) && !(share_mode & FILE_SHARE_READ))
        return false;
    if ((access & GENERIC_WRITE) && !(share_mode & FILE_SHARE_WRITE))
        return false;
    return true;
}

}  // namespace

bool World::open_allows_io(const Open& open, LPOVERLAPPED overlapped, DWORD right)
{
    // A handle opened for overlapped I/O needs an OVERLAPPED with every call.
    if ((open.flags & FILE_FLAG_OVERLAPPED) && !overlapped) {
        last_error_ = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (!(open.access & right) && dynamic_cast<HidDevice*>(open.device.get())) {
        last_error_ = ERROR_ACCESS_DENIED;
        return false;
    }
    return true;
}

World::Open* World::find_open(HANDLE handle)
{
    auto open = opens_.find((uintptr_t)handle);
    if (open == opens_.end()) {
        last_error_ = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return open->second.get();
}

// CreateFileA: args = access, share mode, disposition, flags; result the handle.
HANDLE World::create_file(LPCSTR name, DWORD access, DWORD share_mode, DWORD disposition, DWORD flags)
{
    enter();
    std::string device_name = name ? name : "";
    Call& call = record("CreateFileA", device_name, {access, share_mode, disposition, flags});
    auto fail = [&](DWORD error) {
        last_error_ = error;
        call.result = (int64_t)(intptr_t)INVALID_HANDLE_VALUE;
        return INVALID_HANDLE_VALUE;
    };
    auto device = devices_.find(ascii_lower(device_name));
    if (device == devices_.end() || disposition != OPEN_EXISTING)
        return fail(ERROR_FILE_NOT_FOUND);
    for (const auto& [id, other] : opens_) {
        if (other->device != device->second)
            continue;
        if (!share_allows(access, other->share_mode) || !share_allows(other->access, share_mode))
            return fail(ERROR_SHARING_VIOLATION);
    }
    LONG refused = device->second->open(access, share_mode);
    if (refused != ERROR_SUCCESS)
        return fail((DWORD)refused);
    uintptr_t id = next_handle_++;
    opens_[id] = std::make_unique<Open>(Open{device_name, device->second, access, share_mode, flags});
    call.result = (int64_t)id;
    return (HANDLE)id;
}

BOOL World::close_handle(HANDLE handle)
{
    return on_handle("CloseHandle", handle, {(uint64_t)(uintptr_t)handle}, {}, [&](Open& open, Call&) {
        // Windows cancels what is still running on the handle.
        for (auto pending = pending_.begin(); pending != pending_.end();) {
            if (pending->second.handle == (uintptr_t)handle) {
                pending->second.io->cancel();
                pending->first->Internal = ERROR_OPERATION_ABORTED;
                pending = pending_.erase(pending);
            } else {
                ++pending;
            }
        }
        for (auto winusb = winusb_handles_.begin(); winusb != winusb_handles_.end();)
            winusb = winusb->second == (uintptr_t)handle ? winusb_handles_.erase(winusb) : std::next(winusb);
        open.device->close();
        opens_.erase((uintptr_t)handle);
        return true;
    });
}

// DeviceIoControl: args = code, input bytes, output bytes, returned count;
// data = the input buffer.
BOOL World::device_io_control(HANDLE handle, DWORD code, LPVOID in, DWORD in_bytes, LPVOID out, DWORD out_bytes,
                              LPDWORD returned)
{
    DWORD count = 0;
    BOOL ok = on_handle("DeviceIoControl", handle, {code, in_bytes, out_bytes, 0}, bytes_of(in, in_bytes),
                        [&](Open& open, Call& call) {
                            bool done = open.device->io_control(code, static_cast<const uint8_t*>(in), in_bytes,
                                                                static_cast<uint8_t*>(out), out_bytes, count);
                            if (!call.args.empty())
                                call.args[3] = count;
                            if (!done)
                                last_error_ = ERROR_GEN_FAILURE;
                            return done;
                        });
    if (returned)
        *returned = count;
    return ok;
}

// ReadFile: args = bytes asked, bytes read; data = the bytes read (when
// the read ended within the call).
BOOL World::read_file(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped)
{
    DWORD count = 0;
    BOOL ok = on_handle("ReadFile", handle, {bytes, 0}, {}, [&](Open& open, Call& call) {
        bool done = start_io(open, (uintptr_t)handle,
                             open_allows_io(open, overlapped, GENERIC_READ)
                                 ? open.device->start_read(static_cast<uint8_t*>(buffer), bytes)
                                 : nullptr,
                             overlapped, count);
        if (!call.args.empty()) {
            call.args[1] = count;
            call.data = bytes_of(buffer, count);
        }
        return done;
    });
    if (read)
        *read = count;
    return ok;
}

// WriteFile: args = bytes given, bytes written; data = the bytes given.
BOOL World::write_file(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    DWORD count = 0;
    BOOL ok = on_handle("WriteFile", handle, {bytes, 0}, bytes_of(buffer, bytes), [&](Open& open, Call& call) {
        bool done = start_io(open, (uintptr_t)handle,
                             open_allows_io(open, overlapped, GENERIC_WRITE)
                                 ? open.device->start_write(static_cast<const uint8_t*>(buffer), bytes)
                                 : nullptr,
                             overlapped, count);
        if (!call.args.empty())
            call.args[1] = count;
        return done;
    });
    if (written)
        *written = count;
    return ok;
}

// SetupComm: args = input queue, output queue.
BOOL World::setup_comm(HANDLE handle, DWORD in_queue, DWORD out_queue)
{
    return on_handle("SetupComm", handle, {in_queue, out_queue}, {},
                     [&](Open& open, Call&) { return open.device->setup_comm(in_queue, out_queue); });
}

// GetCommState: data = the DCB read.
BOOL World::get_comm_state(HANDLE handle, LPDCB dcb)
{
    return on_handle("GetCommState", handle, {}, {}, [&](Open& open, Call& call) {
        if (!dcb || !open.device->get_comm_state(*dcb))
            return false;
        call.data = bytes_of(dcb, sizeof(DCB));
        return true;
    });
}

// SetCommState: data = the DCB given.
BOOL World::set_comm_state(HANDLE handle, LPDCB dcb)
{
    return on_handle("SetCommState", handle, {}, bytes_of(dcb, dcb ? sizeof(DCB) : 0),
                     [&](Open& open, Call&) { return dcb && open.device->set_comm_state(*dcb); });
}

// SetCommMask: args = mask.
BOOL World::set_comm_mask(HANDLE handle, DWORD mask)
{
    return on_handle("SetCommMask", handle, {mask}, {},
                     [&](Open& open, Call&) { return open.device->set_comm_mask(mask); });
}

// EscapeCommFunction: args = function (SETRTS, CLRRTS...).
BOOL World::escape_comm_function(HANDLE handle, DWORD function)
{
    return on_handle("EscapeCommFunction", handle, {function}, {},
                     [&](Open& open, Call&) { return open.device->escape_comm_function(function); });
}

// ClearCommError: args = error flags, bytes waiting (as reported).
BOOL World::clear_comm_error(HANDLE handle, LPDWORD errors, LPCOMSTAT status)
{
    return on_handle("ClearCommError", handle, {0, 0}, {}, [&](Open& open, Call& call) {
        DWORD flags = 0;
        COMSTAT state{};
        if (!open.device->clear_comm_error(flags, state))
            return false;
        if (errors)
            *errors = flags;
        if (status)
            *status = state;
        if (!call.args.empty())
            call.args = {flags, state.cbInQue};
        return true;
    });
}

}  // namespace platform
