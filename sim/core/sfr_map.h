// Addresses of the core's own SFRs and the PSW flag bits.
#pragma once

#include <cstdint>

namespace sim::sfr {

inline constexpr std::uint8_t sp = 0x81, dpl = 0x82, dph = 0x83, dpl1 = 0x84, dph1 = 0x85, dps = 0x86,
                              pcon = 0x87, tcon = 0x88, tmod = 0x89, tl0 = 0x8A, tl1 = 0x8B, th0 = 0x8C,
                              th1 = 0x8D, ckcon = 0x8E, exif = 0x91, mpage = 0x92, ie = 0xA8, ip = 0xB8,
                              psw = 0xD0, eicon = 0xD8, acc = 0xE0, eie = 0xE8, b = 0xF0, eip = 0xF8;

} // namespace sim::sfr

namespace sim {

inline constexpr std::uint8_t psw_cy = 0x80, psw_ac = 0x40, psw_ov = 0x04;

} // namespace sim
