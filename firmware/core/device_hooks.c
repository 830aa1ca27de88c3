/* This device's hooks into the request dispatcher: the HID descriptors, the
 * configuration and alternate setting it keeps, and defaults for the rest. */
#include "ezusb_regs.h"
#include "usb_core.h"
#include "ep0_transfer.h"
#include "usb_protocol.h"

unsigned char current_configuration;
unsigned char current_alt_setting;

bool on_get_status(void)    { return true; }
bool on_clear_feature(void) { return true; }
bool on_set_feature(void)   { return true; }
bool on_vendor_request(void) { return true; }

/* Configuring the device or choosing a setting starts each of its
 * endpoints, EP1 IN and EP2 OUT, at DATA0. */
static void reset_data_toggles(void)
{
    reset_data_toggle(TOGCTL_IO + 1);
    reset_data_toggle(2);
}

bool on_get_configuration(void)
{
    ep0_send_value(current_configuration, 1);
    return false;
}

bool on_set_configuration(void)
{
    current_configuration = SETUP_VALUE_LOW;
    reset_data_toggles();
    return false;
}

bool on_get_interface(void)
{
    ep0_send_value(current_alt_setting, 1);
    return false;
}

bool on_set_interface(void)
{
    current_alt_setting = SETUP_VALUE_LOW;
    reset_data_toggles();
    return false;
}

bool on_get_descriptor(void)
{
    /* The report descriptor runs up to string descriptor 0. */
    unsigned int hid = config_descriptor_addr + (HID_DESCRIPTOR_OFFSET - CONFIG_DESCRIPTOR_OFFSET);

    switch (SETUP_VALUE_HIGH) {
    case DESCRIPTOR_HID:
        load_sudptr(hid);
        return false;
    case DESCRIPTOR_REPORT:
        ep0_send_block(config_descriptor_addr + (REPORT_DESCRIPTOR_OFFSET - CONFIG_DESCRIPTOR_OFFSET),
                       STRING_DESCRIPTOR_OFFSET - REPORT_DESCRIPTOR_OFFSET);
        return false;
    default:
        return true;
    }
}
