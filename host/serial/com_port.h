// The COM-port layer: one serial port at a time in process-wide variables.
//
// com_open opens a port by number at one of six speeds with fixed line
// settings (8N1, no flow control, DTR on, RTS off); com_open_or_exit does so
// for com_port and com_speed and ends the process when it cannot. Every byte
// is written on its own with RTS raised around the write, read on its own,
// and the receive queue is asked for its count each time: the layer buffers
// nothing but the keys read while a string is sent, which are kept for the
// terminal (typed_keys.h). ESC (27 from _getch) cuts a string being sent and
// abandons a line being read. Once hid_port_choose (hid_port.h) has named
// the bridge's HID interface, the layer opens, reads and writes that instead.
#pragma once

#include <windows.h>

extern int com_port;       // COM number that com_open_or_exit opens
extern int com_speed;      // its line speed in bits per second
extern HANDLE com_handle;  // the open port; kept after com_close

// Open \\.\COM<port> at speed: the handle, or INVALID_HANDLE_VALUE for a
// refused port number (above 255) or speed, or a port whose settings cannot
// be read or are refused. Ends the process with status 1 when the port cannot be opened.
HANDLE com_open(unsigned int port, unsigned int speed);
// Open com_port at com_speed into com_handle, or end the process with status 1.
void com_open_or_exit();
// Close com_handle; the result of CloseHandle.
int com_close();
// Write the low 8 bits of c, with RTS raised for the write.
void com_put_byte(int c);
// Read one byte; 0xFF when nothing was read.
int com_get_byte();
// The number of received bytes waiting; 0 when the driver cannot tell.
DWORD com_rx_count();
// Write s byte by byte up to its zero byte; the keys typed meanwhile are
// kept (typed_keys.h), and ESC among them stops it.
void com_put_string(const char* s);
// Read bytes into buf until CR or LF (replaced by a zero byte) or until
// capacity - 1 bytes are stored (then terminated): the line length. ESC
// abandons the line: -1, buf holds what came so far, terminated.
int com_get_line(char* buf, int capacity);
