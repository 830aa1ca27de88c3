/* USB and HID protocol names the firmware uses: the fields of the SETUP
 * packet in SETUPDAT, request types and codes, descriptor types, feature
 * selectors. */
#ifndef USB_PROTOCOL_H
#define USB_PROTOCOL_H

#include "ezusb_regs.h"

/* The SETUP packet, as the chip stores it. */
#define SETUP_REQUEST_TYPE SETUPDAT[0]
#define SETUP_REQUEST      SETUPDAT[1]
#define SETUP_VALUE_LOW    SETUPDAT[2]
#define SETUP_VALUE_HIGH   SETUPDAT[3]
#define SETUP_INDEX_LOW    SETUPDAT[4]
#define SETUP_LENGTH_LOW   SETUPDAT[6]
#define SETUP_LENGTH_HIGH  SETUPDAT[7]

/* bmRequestType: the type field, and the recipients with the IN bit. */
#define REQUEST_TYPE_MASK      0x60
#define REQUEST_TYPE_STANDARD  0x00
#define REQUEST_TYPE_CLASS     0x20
#define REQUEST_TYPE_VENDOR    0x40
#define REQUEST_TO_DEVICE      0x00
#define REQUEST_TO_INTERFACE   0x01
#define REQUEST_TO_ENDPOINT    0x02
#define REQUEST_IN             0x80

/* Standard requests. */
#define REQUEST_GET_STATUS        0x00
#define REQUEST_CLEAR_FEATURE     0x01
#define REQUEST_SET_FEATURE       0x03
#define REQUEST_GET_DESCRIPTOR    0x06
#define REQUEST_GET_CONFIGURATION 0x08
#define REQUEST_SET_CONFIGURATION 0x09
#define REQUEST_GET_INTERFACE     0x0A
#define REQUEST_SET_INTERFACE     0x0B

/* HID class requests. */
#define HID_GET_REPORT 0x01
#define HID_SET_REPORT 0x09

/* Descriptor types. */
#define DESCRIPTOR_DEVICE        0x01
#define DESCRIPTOR_CONFIGURATION 0x02
#define DESCRIPTOR_STRING        0x03
#define DESCRIPTOR_HID           0x21
#define DESCRIPTOR_REPORT        0x22

/* Feature selectors. */
#define FEATURE_ENDPOINT_HALT        0
#define FEATURE_DEVICE_REMOTE_WAKEUP 1

/* wIndex of an endpoint request: bit 7 IN, bits 0-2 the number. */
#define ENDPOINT_IN     0x80
#define ENDPOINT_NUMBER 0x07

#endif
