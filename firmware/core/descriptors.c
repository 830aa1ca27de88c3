/* The device's descriptor set and the two searches that find a descriptor in it.
 *
 * All descriptors lie in one constant block at a fixed even address below
 * 0x2000; the device, configuration and HID descriptors are at even offsets
 * because the chip sends those itself from SUDPTR. The block is read as
 * external data at its program address (code and data share one memory).
 * The searches walk the block by the descriptors' own length fields and stop
 * at a type byte that does not match, at the latest at the two-byte
 * terminator, so no index makes them read past the block.
 */
#include "usb_core.h"
#include "usb_protocol.h"

__code __at(DESCRIPTOR_BLOCK_ADDR) const unsigned char descriptor_block[DESCRIPTOR_BLOCK_SIZE] = {
    /* device descriptor, offset 0 */
    0x12, 0x01, 0x10, 0x01,         /* bLength, type, bcdUSB 1.10 */
    0x00, 0x00, 0x00, 0x40,         /* class by interface, packet size 64 */
    0xB4, 0x04, 0x02, 0x55,         /* vendor 0x04B4, product 0x5502 */
    0x01, 0x00, 0x01, 0x02,         /* bcdDevice, manufacturer 1, product 2 */
    0x00, 0x01,                     /* no serial number, one configuration */
    /* configuration descriptor, offset 18; wTotalLength covers the standard
     * descriptors only (configuration, interface, HID, two endpoints) */
    0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0x80, 0xFA,
    /* interface descriptor, offset 27: HID, two endpoints */
    0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,
    /* HID descriptor, offset 36: HID 1.10, one report descriptor of 36 bytes */
    0x09, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x24, 0x00,
    /* endpoint descriptors, offsets 45 and 52: EP2 OUT, EP1 IN, interrupt, 64 bytes, 1 ms */
    0x07, 0x05, 0x02, 0x03, 0x40, 0x00, 0x01,
    0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,
    /* report descriptor, offset 59 */
    0x06, 0xA0, 0xFF,               /* Usage Page 0xFFA0 */
    0x09, 0x01,                     /* Usage 1 */
    0xA1, 0x01,                     /* Collection Application */
    0x09, 0x01,                     /*   Usage 1 */
    0x15, 0x00,                     /*   Logical Minimum 0 */
    0x25, 0xFF,                     /*   Logical Maximum 0xFF */
    0x75, 0x08,                     /*   Report Size 8 */
    0x95, 0x40,                     /*   Report Count 64 */
    0x81, 0x02,                     /*   Input: the IN report */
    0x09, 0x02,                     /*   Usage 2 */
    0x75, 0x08,                     /*   Report Size 8 */
    0x95, 0x40,                     /*   Report Count 64 */
    0x91, 0x02,                     /*   Output: the OUT report */
    0x09, 0x03,                     /*   Usage 3 */
    0x75, 0x08,                     /*   Report Size 8 */
    0x95, 0x05,                     /*   Report Count 5 */
    0xB1, 0x02,                     /*   Feature: the feature report */
    0xC0,                           /* End Collection */
    /* string descriptor 0, offset 95: language 0x0409 */
    0x04, 0x03, 0x09, 0x04,
    /* string descriptor 1, offset 99: "Cypress" */
    0x10, 0x03, 'C', 0, 'y', 0, 'p', 0, 'r', 0, 'e', 0, 's', 0, 's', 0,
    /* string descriptor 2, offset 115: "Cypress USB-Serial Bridge" */
    0x34, 0x03, 'C', 0, 'y', 0, 'p', 0, 'r', 0, 'e', 0, 's', 0, 's', 0,
    ' ', 0, 'U', 0, 'S', 0, 'B', 0, '-', 0, 'S', 0, 'e', 0, 'r', 0,
    'i', 0, 'a', 0, 'l', 0, ' ', 0, 'B', 0, 'r', 0, 'i', 0, 'd', 0,
    'g', 0, 'e', 0,
    /* terminator: type 0 ends both searches */
    0x00, 0x00,
};

#define DESCRIPTOR_AT(addr) ((__xdata const unsigned char *)(addr))

unsigned int find_config_descriptor(unsigned char index)
{
    unsigned int p = config_descriptor_addr;
    unsigned char k = 0;

    while (DESCRIPTOR_AT(p)[1] == DESCRIPTOR_CONFIGURATION) {
        if (k == index)
            return p;
        ++k;
        p += DESCRIPTOR_AT(p)[2] | (DESCRIPTOR_AT(p)[3] << 8);
    }
    return 0;
}

unsigned int find_string_descriptor(unsigned char index)
{
    unsigned int p = string_descriptor_addr;

    while (DESCRIPTOR_AT(p)[1] == DESCRIPTOR_STRING) {
        if (index == 0)
            return p;
        --index;
        p += DESCRIPTOR_AT(p)[0];
    }
    return 0;
}
