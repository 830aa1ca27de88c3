// The EZ-USB controller's register map, one register a line, as the chip's
// register table names it: external-data addresses of the USB engine, the
// port C block and the endpoint buffers, and the bits the firmware uses.
// Both the chip model and its tests take their addresses from here; the
// firmware's ezusb_regs.h uses the same names, and a build step checks that
// the two agree on every name they share.
#pragma once

#include <cstdint>

namespace sim::ezusb {

// Endpoint buffers, 64 bytes each.
inline constexpr std::uint16_t OUT2BUF = 0x7DC0; // EP2 OUT packet for the firmware
inline constexpr std::uint16_t IN1BUF = 0x7E80;  // EP1 IN packet to send
inline constexpr std::uint16_t OUT0BUF = 0x7EC0; // EP0 OUT data stage
inline constexpr std::uint16_t IN0BUF = 0x7F00;  // EP0 IN data stage
inline constexpr std::uint16_t buffers_begin = 0x7B40;
inline constexpr std::uint16_t buffers_end = 0x7F40;

// Control and port registers.
inline constexpr std::uint16_t CPUCS = 0x7F92;    // bit 0 8051 held in reset; bit 3 clock doubled
inline constexpr std::uint16_t PORTCCFG = 0x7F95; // 1 = pin has its alternate function
inline constexpr std::uint16_t OUTC = 0x7F98;     // port C output latches
inline constexpr std::uint16_t PINSC = 0x7F9B;    // port C pin levels (read only)
inline constexpr std::uint16_t OEC = 0x7F9E;      // 1 = port C pin driven from OUTC
inline constexpr std::uint16_t ISOCTL = 0x7FA1;   // bit 0 isochronous endpoints off: 0x2000-0x27FF is RAM
inline constexpr std::uint16_t IN07IRQ = 0x7FA9;  // bit n EP n IN done; write 1 clears
inline constexpr std::uint16_t OUT07IRQ = 0x7FAA; // bit n EP n OUT received; write 1 clears
inline constexpr std::uint16_t USBIRQ = 0x7FAB;   // bits 0-4 setup data, SOF, setup token, suspend, bus reset
inline constexpr std::uint16_t IN07IEN = 0x7FAC;
inline constexpr std::uint16_t OUT07IEN = 0x7FAD;
inline constexpr std::uint16_t USBIEN = 0x7FAE;
inline constexpr std::uint16_t USBBAV = 0x7FAF;   // bit 0 autovector; 1 breakpoint on; 2 pulse; 3 hit
inline constexpr std::uint16_t BPADDRH = 0x7FB2;
inline constexpr std::uint16_t BPADDRL = 0x7FB3;
inline constexpr std::uint16_t EP0CS = 0x7FB4;    // bit 0 stall; 1 status held; 2 IN busy; 3 OUT busy
inline constexpr std::uint16_t IN0BC = 0x7FB5;    // write arms EP0 IN with n bytes
inline constexpr std::uint16_t IN1CS = 0x7FB6;    // bit 0 stall; bit 1 busy
inline constexpr std::uint16_t IN1BC = 0x7FB7;    // write arms EP1 IN with n bytes
inline constexpr std::uint16_t OUT0BC = 0x7FC5;   // write arms EP0 OUT; read gives the count received
inline constexpr std::uint16_t OUT2CS = 0x7FC8;   // bit 0 stall; bit 1 busy (no packet for the firmware)
inline constexpr std::uint16_t OUT2BC = 0x7FC9;   // write gives the packet back; read gives its count
inline constexpr std::uint16_t SUDPTRH = 0x7FD4;
inline constexpr std::uint16_t SUDPTRL = 0x7FD5;  // write starts the descriptor send
inline constexpr std::uint16_t USBCS = 0x7FD6;    // bits 0 resume, 1 renum, 2 disc. pin drive, 3 discon, 7 wake src
inline constexpr std::uint16_t TOGCTL = 0x7FD7;   // bits 0-2 endpoint, 4 IN, 5 reset, 6 set, 7 toggle (read)
inline constexpr std::uint16_t USBFRAMEL = 0x7FD8;
inline constexpr std::uint16_t USBFRAMEH = 0x7FD9;
inline constexpr std::uint16_t FNADDR = 0x7FDB;   // device address (read only)
inline constexpr std::uint16_t USBPAIR = 0x7FDD;  // bit 3 EP2 OUT double-buffered
inline constexpr std::uint16_t IN07VAL = 0x7FDE;  // bit n EP n IN answers tokens
inline constexpr std::uint16_t OUT07VAL = 0x7FDF; // bit n EP n OUT answers tokens
inline constexpr std::uint16_t SETUPDAT = 0x7FE8; // 8 bytes of the last SETUP packet

// INnCS at 0x7FB4 + 2n, OUTnCS at 0x7FC4 + 2n; their byte counts follow each.
constexpr std::uint16_t in_cs(int n) { return static_cast<std::uint16_t>(0x7FB4 + 2 * n); }
constexpr std::uint16_t out_cs(int n) { return static_cast<std::uint16_t>(0x7FC4 + 2 * n); }

// Bits.
inline constexpr std::uint8_t CPUCS_RESET = 0x01, CPUCS_CLOCK_DOUBLED = 0x08;
inline constexpr std::uint8_t ISOCTL_ISODISAB = 0x01;
inline constexpr std::uint8_t USBIRQ_SUDAV = 0x01, USBIRQ_SOF = 0x02, USBIRQ_SUTOK = 0x04, USBIRQ_SUSP = 0x08,
                              USBIRQ_URES = 0x10;
inline constexpr std::uint8_t USBBAV_AVEN = 0x01, USBBAV_BPEN = 0x02, USBBAV_BPPULSE = 0x04, USBBAV_BREAK = 0x08;
inline constexpr std::uint8_t EP0CS_STALL = 0x01, EP0CS_HSNAK = 0x02, EP0CS_IN_BUSY = 0x04, EP0CS_OUT_BUSY = 0x08;
inline constexpr std::uint8_t EPCS_STALL = 0x01, EPCS_BUSY = 0x02;
inline constexpr std::uint8_t USBCS_SIGRSUME = 0x01, USBCS_RENUM = 0x02, USBCS_DISCOE = 0x04, USBCS_DISCON = 0x08,
                              USBCS_WAKESRC = 0x80;
inline constexpr std::uint8_t TOGCTL_EP = 0x07, TOGCTL_IO = 0x10, TOGCTL_R = 0x20, TOGCTL_S = 0x40, TOGCTL_Q = 0x80;
inline constexpr std::uint8_t USBPAIR_PR2OUT = 0x08;

// Interrupt vectors of the core that the chip cares about.
inline constexpr std::uint16_t usb_vector = 0x0043;
inline constexpr std::uint16_t autovector_byte = 0x0045;

} // namespace sim::ezusb
