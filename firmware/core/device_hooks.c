/* This device's hooks into the request dispatcher: the HID descriptors, the
 * configuration and alternate setting it keeps, and defaults for the rest. */
#include "ezusb_regs.h"
#include "usb_core.h"

unsigned char current_configuration;
unsigned char current_alt_setting;

bool on_get_status(void)    { return true; }
bool on_clear_feature(void) { return true; }
bool on_set_feature(void)   { return true; }
bool on_vendor_request(void) { return true; }

bool on_get_configuration(void)
{
    IN0BUF[0] = current_configuration;
    IN0BC = 1;
    return true;
}

bool on_set_configuration(void)
{
    current_configuration = SETUPDAT[2];
    return true;
}

bool on_get_interface(void)
{
    IN0BUF[0] = current_alt_setting;
    IN0BC = 1;
    return true;
}

bool on_set_interface(void)
{
    current_alt_setting = SETUPDAT[2];
    return true;
}

bool hid_descriptor_hook(void)
{
    /* The report descriptor runs up to string descriptor 0. */
    unsigned int report_length = STRING_DESCRIPTOR_OFFSET - REPORT_DESCRIPTOR_OFFSET;
    unsigned int requested;
    unsigned int hid = config_descriptor_addr + (HID_DESCRIPTOR_OFFSET - CONFIG_DESCRIPTOR_OFFSET);

    switch (SETUPDAT[3]) {
    case 0x21:
        SUDPTRH = hid >> 8;
        SUDPTRL = hid & 0xFF;
        return false;
    case 0x22:
        requested = SETUPDAT[6] | (SETUPDAT[7] << 8);
        if (report_length > requested)
            report_length = requested;
        ep0_send_block(config_descriptor_addr + (REPORT_DESCRIPTOR_OFFSET - CONFIG_DESCRIPTOR_OFFSET),
                       report_length);
        return false;
    default:
        return true;
    }
}
