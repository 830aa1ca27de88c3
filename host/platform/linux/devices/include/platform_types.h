// The vocabulary shared by the devices and the World: emulated time and byte
// strings.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace platform {

using Nanoseconds = std::chrono::nanoseconds;
using Bytes = std::vector<uint8_t>;

}  // namespace platform
