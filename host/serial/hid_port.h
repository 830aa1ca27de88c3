// The bridge as a serial port through its HID interface, for the terminal
// on a system without the HID virtual-COM-port driver.
//
// The port's rules are that driver's own (bridge_port_rules.h: the speed as
// the feature report, bytes out in OUT reports of at most 62, IN reports into
// a receive queue that is never waited on), here over Windows' HID class
// (hid_report_transport.h). hid_port_choose makes the COM layer (com_port.h)
// run on the HID interface: com_open_or_exit then opens it, and com_close,
// com_put_byte, com_get_byte and com_rx_count act on it, so that the terminal
// is the same on both. Once the board has gone every call fails quietly, as
// on a COM port whose device has left: the terminal still ends with ESC.
#pragma once

#include <windows.h>

// Run the COM layer on the HID interface at path from now on (NULL: on COM
// ports again).
void hid_port_choose(const char* path);
// Whether hid_port_choose was called.
bool hid_port_chosen();
// Open the chosen interface at speed (8N1): 0, or -1 when it cannot be
// opened, -2 when the speed was refused. Prints nothing.
int hid_port_open(unsigned int speed);
// Close it once the bytes written have gone to the board (at most the write
// timeout; at once when the board has gone); TRUE as CloseHandle would be.
int hid_port_close();
// Write the low 8 bits of c, with RTS raised for the write.
void hid_port_put_byte(int c);
// Read one byte; 0xFF when nothing was read.
int hid_port_get_byte();
// The number of received bytes waiting; 0 when the port cannot tell.
DWORD hid_port_rx_count();
