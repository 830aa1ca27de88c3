// Finding the bridge's HID interface, for a system without the HID
// virtual-COM-port driver (where Windows' own HID class driver serves the
// bridge with nothing installed).
//
// hid_find_bridge makes one pass over the present interfaces of the HID
// interface class (HidD_GetHidGuid, SetupAPI), opens each one without
// read or write access (enough for its attributes, and allowed even on the
// collections Windows keeps for itself) and takes the first whose
// HidD_GetAttributes says vendor 0x04B4, product 0x5502. Nothing is kept
// between calls and nothing is printed.
#pragma once

constexpr unsigned short hid_bridge_vendor_id = 0x04B4;
constexpr unsigned short hid_bridge_product_id = 0x5502;

// 0 and the bridge's interface path in path (capacity bytes with its zero),
// or -1 when no present bridge's path fits.
int hid_find_bridge(char* path, int capacity);
