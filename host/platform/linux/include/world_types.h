// The two ways a test world stops the program it runs (and, from
// platform_types.h, emulated time and byte strings).
#pragma once

#include <stdexcept>

#include "platform_types.h"

namespace platform {

// Thrown by exit() in a World whose exit_throws is set: the host program
// asked to end the process with this status.
struct process_exit {
    int status;
};

// Thrown when a test world cannot go on: a key is read with none left, or
// emulated time passed the world's time_limit (a loop that never ends).
class world_stalled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace platform
