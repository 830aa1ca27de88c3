// Finding the bridge's COM port in the registry's serial-port map.
//
// scan_serial_ports makes one read-only pass over HKEY_LOCAL_MACHINE
// "HARDWARE\DEVICEMAP\SERIALCOMM\", where each serial port is a REG_SZ value
// named after its kernel device and holding "COM<n>". Ports of the bridge's
// HID virtual-COM-port driver ("\Device\Tazlin...") and of ordinary serial
// drivers ("\Device\Serial...") are gathered in two bitmasks (bit n: COMn,
// n from 0 to 30), and the result is the bridge mask when it has a port,
// otherwise minus the ordinary mask (0 when neither exists or the key cannot
// be opened). Nothing is kept between calls and nothing is printed.
#pragma once

// The port bitmask: > 0 bridge ports, < 0 minus the ordinary ports, 0 none.
int scan_serial_ports();
