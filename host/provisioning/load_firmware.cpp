#include "load_firmware.h"

#include <string.h>

#include "ezusb.h"
#include "../../firmware-image/firmware_image.h"

void make_download_block(unsigned char* block, const unsigned char* image)
{
    // The image's own length, not an assumed one: nothing past its end is read.
    int image_bytes = firmware_image_length;
    if (image_bytes < 0)
        image_bytes = 0;
    if (image_bytes > download_block_bytes)
        image_bytes = download_block_bytes;
    memcpy(block, image, image_bytes);
    memset(block + image_bytes, download_filler, download_block_bytes - image_bytes);
}

int load_firmware(int index, HANDLE* handle, const unsigned char* image,
                  const char* manufacturer, const char* product)
{
    char board_manufacturer[128];
    char board_product[128];

    if (ezusb_open(index, handle) != 0)
        return -1;
    // A string the board cannot give (a stock chip stalls every string
    // request: it has none) is no bridge's string, so that board gets the
    // firmware as one with other strings does.
    bool manufacturer_read = ezusb_get_string(handle, 1, board_manufacturer) == 0;
    bool product_read = ezusb_get_string(handle, 2, board_product) == 0;
    bool ready = manufacturer_read && product_read && strcmp(board_manufacturer, manufacturer) == 0 &&
                 strcmp(board_product, product) == 0;
    int result = ready ? 0 : -1;
    if (!ready && ezusb_halt_8051(handle) == 0) {
        unsigned char block[download_block_bytes];
        make_download_block(block, image);
        if (ezusb_download(handle, block, download_block_bytes) == 0 && ezusb_run_8051(handle) == 0)
            result = 0;
    }
    ezusb_close(handle);
    return result;
}
