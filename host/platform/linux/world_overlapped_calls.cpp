// ReadFile and WriteFile as they end: at once, pending on an overlapped
// handle (then GetOverlappedResult collects them and CancelIo or
// CloseHandle cancels them), or waited for on a plain handle; and the
// events an OVERLAPPED carries.
#include "world.h"
#include "world_on_handle.h"

namespace platform {

namespace {

constexpr Nanoseconds io_wait_step = std::chrono::milliseconds(1);

// An event object: CreateEventA's handle, good for nothing but CloseHandle
// here (the World's calls end or pend without signalling it).
class EventObject : public Device {
};

void finish_overlapped(LPOVERLAPPED overlapped, const PendingIo& io)
{
    overlapped->Internal = io.ok ? ERROR_SUCCESS : (io.error ? io.error : ERROR_GEN_FAILURE);
    overlapped->InternalHigh = io.done;
}

}  // namespace

void World::wait_for(PendingIo& io)
{
    while (!io.finished()) {
        clock_->advance(io_wait_step);
        if (time_limit && clock_->now() > *time_limit)
            throw world_stalled("emulated time passed the world's time limit waiting for a device");
    }
}

BOOL World::start_io(Open& open, uintptr_t handle, std::shared_ptr<PendingIo> io, LPOVERLAPPED overlapped,
                     DWORD& count)
{
    count = 0;
    if (!io)
        return FALSE;
    bool overlapped_handle = (open.flags & FILE_FLAG_OVERLAPPED) != 0;
    if (overlapped_handle && !io->finished()) {
        if (pending_.count(overlapped)) {
            // An OVERLAPPED still in use: Windows' behaviour is undefined; refuse it.
            io->cancel();
            last_error_ = ERROR_INVALID_PARAMETER;
            return FALSE;
        }
        overlapped->Internal = STATUS_PENDING;
        overlapped->InternalHigh = 0;
        pending_[overlapped] = Pending{handle, io};
        last_error_ = ERROR_IO_PENDING;
        return FALSE;
    }
    wait_for(*io);
    if (overlapped_handle)
        finish_overlapped(overlapped, *io);
    count = io->done;
    if (!io->ok && io->error)
        last_error_ = io->error;
    return io->ok;
}

// GetOverlappedResult: args = wait, bytes moved.
BOOL World::get_overlapped_result(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    return on_handle("GetOverlappedResult", handle, {(uint64_t)wait, 0}, {}, [&](Open&, Call& call) {
        if (!overlapped) {
            last_error_ = ERROR_INVALID_PARAMETER;
            return false;
        }
        auto pending = pending_.find(overlapped);
        if (pending != pending_.end()) {
            if (pending->second.handle != (uintptr_t)handle) {
                last_error_ = ERROR_INVALID_PARAMETER;
                return false;
            }
            PendingIo& io = *pending->second.io;
            if (!io.finished()) {
                if (!wait) {
                    last_error_ = ERROR_IO_INCOMPLETE;
                    return false;
                }
                wait_for(io);
            }
            finish_overlapped(overlapped, io);
            pending_.erase(pending);
        }
        // Ended: what the OVERLAPPED holds (also when asked again).
        if (overlapped->Internal == STATUS_PENDING) {
            last_error_ = ERROR_IO_INCOMPLETE;
            return false;
        }
        if (transferred)
            *transferred = (DWORD)overlapped->InternalHigh;
        if (!call.args.empty())
            call.args[1] = overlapped->InternalHigh;
        if (overlapped->Internal != ERROR_SUCCESS) {
            last_error_ = (DWORD)overlapped->Internal;
            return false;
        }
        return true;
    });
}

// CancelIo: what is running on the handle ends as aborted; collected later.
BOOL World::cancel_io(HANDLE handle)
{
    return on_handle("CancelIo", handle, {}, {}, [&](Open&, Call&) {
        for (auto& [overlapped, pending] : pending_)
            if (pending.handle == (uintptr_t)handle)
                pending.io->cancel();
        return true;
    });
}

HANDLE World::create_event()
{
    enter();
    Call& call = record("CreateEventA", "", {});
    uintptr_t id = next_handle_++;
    opens_[id] = std::make_unique<Open>(Open{"", std::make_shared<EventObject>(), 0, 0, 0});
    call.result = (int64_t)id;
    return (HANDLE)id;
}

}  // namespace platform
