#include "load_firmware.h"

#include <string.h>

#include "ezusb.h"
#include "winusb_board.h"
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
    // Without the EZ-USB driver, a board bound to WinUSB gets the same steps.
    if (ezusb_open(index, handle) != 0)
        return winusb_board_load_firmware(image, manufacturer, product);
    const board_steps<HANDLE> driver = {ezusb_get_string, ezusb_halt_8051, ezusb_download, ezusb_run_8051};
    int result = provision_board(driver, handle, image, manufacturer, product);
    ezusb_close(handle);
    return result;
}
