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

#include <string.h>
#include <windows.h>

constexpr int download_block_bytes = 4096;      // what the board receives, from address 0
constexpr unsigned char download_filler = 0x00; // after the image; the firmware never looks there

// Fill block (download_block_bytes long) with the first firmware_image_length
// bytes of image and the filler after them.
void make_download_block(unsigned char* block, const unsigned char* image);

// The requests provisioning makes, through one way of reaching the chip (the
// EZ-USB driver, WinUSB), on a board already opened.
template <typename Board>
struct board_steps {
    int (*get_string)(Board* board, int index, char* text);
    int (*halt_8051)(Board* board);
    int (*download)(Board* board, const void* block, int length);
    int (*run_8051)(Board* board);
};

// The rule for an opened board: 0 when its strings read and match (nothing
// sent), or when it was halted, loaded and released; -1 when a step failed.
// A string the board cannot give (a stock chip stalls every string request:
// it has none) is no bridge's string, so that board gets the firmware as one
// with other strings does.
template <typename Board>
int provision_board(const board_steps<Board>& steps, Board* board, const unsigned char* image,
                    const char* manufacturer, const char* product)
{
    char board_manufacturer[128];
    char board_product[128];
    bool strings_read = steps.get_string(board, 1, board_manufacturer) == 0 &&
                        steps.get_string(board, 2, board_product) == 0;
    if (strings_read && strcmp(board_manufacturer, manufacturer) == 0 && strcmp(board_product, product) == 0)
        return 0;
    if (steps.halt_8051(board) != 0)
        return -1;
    unsigned char block[download_block_bytes];
    make_download_block(block, image);
    if (steps.download(board, block, download_block_bytes) != 0)
        return -1;
    return steps.run_8051(board) == 0 ? 0 : -1;
}

// Provision board <index> through *handle: 0 ready (already matching, or
// loaded and released), -1 when any step failed. image is firmware_image or
// a copy of it (firmware_image_length bytes).
int load_firmware(int index, HANDLE* handle, const unsigned char* image,
                  const char* manufacturer, const char* product);
