// One platform call as the host made it, kept by a World that records calls
// (a test's) so that a test can assert on what the program asked of Windows.
// name is the key path, device name or stream it acted on; args its numeric
// arguments, data the bytes it passed or got, result its return value:
//   RegOpenKeyExA       args root, options, access
//   RegEnumValueA       args index, name capacity, data capacity (~0: no size
//                       pointer), data buffer given (0/1)
//   CreateFileA         args access, share mode, disposition, flags; result
//                       the handle
//   DeviceIoControl     args code, input bytes, output bytes, returned count;
//                       data the input
//   ReadFile/WriteFile  args bytes asked, bytes done; data the bytes moved
//   Get/SetCommState    data the DCB (reinterpret_cast<const DCB*>)
//   SetupComm           args input queue, output queue
//   SetCommMask         args mask
//   EscapeCommFunction  args function (SETRTS, CLRRTS...)
//   ClearCommError      args error flags, bytes waiting
//   Sleep               args milliseconds
//   printf, putchar     data the bytes printed; fflush, _getch (result the
//                       key), exit (args status)
// _kbhit is not recorded: a polling loop would fill the record with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world_types.h"

namespace platform {

struct Call {
    std::string function;
    std::string name;
    std::vector<uint64_t> args;
    Bytes data;
    int64_t result = 0;
    Nanoseconds time{0};
};

// The bytes of a buffer the program passed or got, for the record (none for
// a null buffer).
inline Bytes bytes_of(const void* data, size_t count)
{
    auto* p = static_cast<const uint8_t*>(data);
    return p ? Bytes(p, p + count) : Bytes{};
}

}  // namespace platform
