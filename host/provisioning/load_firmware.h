// Makes the board behind the EZ-USB driver run the bridge firmware.
//
// load_firmware opens the board, reads its manufacturer and product strings
// (descriptors 1 and 2) and, unless both read and match the expected texts
// (a board whose string requests fail has no such strings), holds the
// 8051 in reset, writes one 4096-byte block (the firmware image followed by
// filler) into its RAM from address 0 and releases it. Each step runs only
// after the one before succeeded, and the device is closed on every path that
// opened it. It prints nothing itself: the ezusb_ layer's error lines are the
// only output.
#pragma once

#include <windows.h>

constexpr int download_block_bytes = 4096;      // what the board receives, from address 0
constexpr unsigned char download_filler = 0x00; // after the image; the firmware never looks there

// Fill block (download_block_bytes long) with the first firmware_image_length
// bytes of image and the filler after them.
void make_download_block(unsigned char* block, const unsigned char* image);

// Provision board <index> through *handle: 0 ready (already matching, or
// loaded and released), -1 when any step failed. image is firmware_image or
// a copy of it (firmware_image_length bytes).
int load_firmware(int index, HANDLE* handle, const unsigned char* image,
                  const char* manufacturer, const char* product);
