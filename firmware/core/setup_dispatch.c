/* The control-request dispatcher of endpoint 0.
 *
 * setup_dispatch runs in the main loop for each SETUP packet: class requests
 * go to the bridge, vendor requests to on_vendor_request, standard ones are
 * served here after their hook, and everything else is stalled. Every
 * request ends with the release of the status stage, which the chip holds
 * until then. The chip sends the device, configuration and HID descriptors
 * by itself from SUDPTR; the report and string descriptors are copied
 * through IN0BUF by ep0_send_block (ep0_transfer.c).
 */
#include "ezusb_regs.h"
#include "usb_core.h"
#include "ep0_transfer.h"
#include "usb_protocol.h"
#include "../bridge/bridge.h"

/* The control/status register of the endpoint that wIndex names. */
static __xdata volatile unsigned char *endpoint_cs(void)
{
    unsigned char w = SETUP_INDEX_LOW;
    unsigned char n = w & ENDPOINT_NUMBER;

    if (w & ENDPOINT_IN)
        return (__xdata volatile unsigned char *)EZUSB_IN_CS_ADDR(n);
    return (__xdata volatile unsigned char *)EZUSB_OUT_CS_ADDR(n);
}

/* GET_STATUS; true when the request is to be stalled. */
static bool get_status(void)
{
    switch (SETUP_REQUEST_TYPE) {
    case REQUEST_IN | REQUEST_TO_DEVICE:
        ep0_send_value(((unsigned char)remote_wakeup_enabled << 1) | (unsigned char)self_powered, 2);
        return false;
    case REQUEST_IN | REQUEST_TO_INTERFACE:
        ep0_send_value(0, 2);
        return false;
    case REQUEST_IN | REQUEST_TO_ENDPOINT:
        ep0_send_value(*endpoint_cs() & EPCS_STALL, 2);
        return false;
    default:
        return true;
    }
}

/* CLEAR_FEATURE; true when the request is to be stalled. */
static bool clear_feature(void)
{
    unsigned char endpoint;

    switch (SETUP_REQUEST_TYPE) {
    case REQUEST_TO_DEVICE:
        if (SETUP_VALUE_LOW != FEATURE_DEVICE_REMOTE_WAKEUP)
            return true;
        remote_wakeup_enabled = 0;
        return false;
    case REQUEST_TO_ENDPOINT:
        if (SETUP_VALUE_LOW != FEATURE_ENDPOINT_HALT)
            return true;
        *endpoint_cs() = 0x00;
        /* wIndex bit 7 (IN) moved to TOGCTL_IO, bit 4 */
        endpoint = SETUP_INDEX_LOW;
        reset_data_toggle(((endpoint >> 3) & TOGCTL_IO) | (endpoint & ENDPOINT_NUMBER));
        return false;
    default:
        return false;
    }
}

/* SET_FEATURE; true when the request is to be stalled. */
static bool set_feature(void)
{
    switch (SETUP_REQUEST_TYPE) {
    case REQUEST_TO_DEVICE:
        if (SETUP_VALUE_LOW != FEATURE_DEVICE_REMOTE_WAKEUP)
            return true;
        remote_wakeup_enabled = 1;
        return false;
    case REQUEST_TO_ENDPOINT:
        if (SETUP_VALUE_LOW != FEATURE_ENDPOINT_HALT)
            return true;
        *endpoint_cs() = EPCS_STALL;
        return false;
    default:
        return false;
    }
}

/* GET_DESCRIPTOR of the standard types; true when the request is to be stalled. */
static bool get_descriptor(void)
{
    unsigned int p;

    switch (SETUP_VALUE_HIGH) {
    case DESCRIPTOR_DEVICE:
        load_sudptr(device_descriptor_addr);
        return false;
    case DESCRIPTOR_CONFIGURATION:
        p = find_config_descriptor(SETUP_VALUE_LOW);
        if (p == 0)
            return true;
        load_sudptr(p);
        return false;
    case DESCRIPTOR_STRING:
        p = find_string_descriptor(SETUP_VALUE_LOW);
        if (p == 0)
            return true;
        ep0_send_block(p, *(__xdata const unsigned char *)p);
        /* Abandoned for a new SETUP: the closing zero-length packet and the
         * release would answer that request before it is served. */
        if (setup_pending)
            return false;
        IN0BC = 0;
        EP0CS = EP0CS_HSNAK;
        return false;
    default:
        return true;
    }
}

/* A standard request; true when it is to be stalled. */
static bool standard_request(void)
{
    switch (SETUP_REQUEST) {
    case REQUEST_GET_STATUS:
        return on_get_status() ? get_status() : false;
    case REQUEST_CLEAR_FEATURE:
        return on_clear_feature() ? clear_feature() : false;
    case REQUEST_SET_FEATURE:
        return on_set_feature() ? set_feature() : false;
    case REQUEST_GET_DESCRIPTOR:
        return on_get_descriptor() ? get_descriptor() : false;
    case REQUEST_GET_CONFIGURATION:
        return on_get_configuration();
    case REQUEST_SET_CONFIGURATION:
        return on_set_configuration();
    case REQUEST_GET_INTERFACE:
        return on_get_interface();
    case REQUEST_SET_INTERFACE:
        return on_set_interface();
    default:
        return true;
    }
}

void setup_dispatch(void)
{
    bool stall;

    switch (SETUP_REQUEST_TYPE & REQUEST_TYPE_MASK) {
    case REQUEST_TYPE_STANDARD:
        stall = standard_request();
        break;
    case REQUEST_TYPE_CLASS:
        stall = bridge_class_request();
        break;
    case REQUEST_TYPE_VENDOR:
        stall = on_vendor_request();
        break;
    default:
        stall = true;
        break;
    }
    /* A SETUP that arrived meanwhile replaced this request; its own pass
     * releases its status stage. */
    if (setup_pending)
        return;
    if (stall)
        EP0CS |= EP0CS_STALL;
    EP0CS |= EP0CS_HSNAK;
}
