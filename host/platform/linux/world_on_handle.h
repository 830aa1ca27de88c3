// World::on_handle, the frame of the calls on a handle, for the sources
// that define such calls.
#pragma once

#include "world.h"

namespace platform {

// The frame of every call on a handle: charge it, record it under the
// handle's device name, run action(open, call) when the handle is open, and
// keep its result. An unknown handle fails with ERROR_INVALID_HANDLE.
template <typename Action>
BOOL World::on_handle(const char* function, HANDLE handle, std::vector<uint64_t> args, Bytes data, Action action)
{
    enter();
    Open* open = find_open(handle);
    Call& call = record(function, open ? open->name : "", std::move(args), std::move(data));
    bool ok = open && action(*open, call);
    call.result = ok;
    return ok;
}

}  // namespace platform
