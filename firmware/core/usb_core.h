/* The bridge firmware's USB device core.
 *
 * One flow of control and a few interrupt routines. The routines only set a
 * flag (setup_pending, suspend_pending) and acknowledge the chip; the main
 * loop in firmware_main serves a SETUP packet with setup_dispatch, suspends
 * when asked, and runs bridge_poll on every pass. Device-specific behaviour
 * sits in the hooks below: each returns true to let the core go on with its
 * default handling (the standard one where the core has it, otherwise a stall
 * of endpoint 0) and false when it has dealt with the request itself.
 */
#ifndef USB_CORE_H
#define USB_CORE_H

#include <stdbool.h>

/* Flags in the bit space of internal RAM. */
extern __bit setup_pending;          /* a SETUP packet waits in SETUPDAT */
extern __bit suspend_pending;        /* the bus went idle; suspend on the next pass */
extern __bit remote_wakeup_enabled;  /* the host allowed a wake-up by the board */
extern __bit self_powered;           /* always 0: the board is bus powered */
extern __bit renumerate;             /* argument of usb_reconnect */

/* Where the descriptors are served from (set by firmware_main). */
extern unsigned int device_descriptor_addr;
extern unsigned int config_descriptor_addr;
extern unsigned int string_descriptor_addr;

/* Standard request state, kept across bus resets. */
extern unsigned char current_configuration;
extern unsigned char current_alt_setting;

/* Every descriptor of the device, contiguous, at a fixed even address. */
#define DESCRIPTOR_BLOCK_ADDR 0x0A58
#define DESCRIPTOR_BLOCK_SIZE 169
extern __code __at(DESCRIPTOR_BLOCK_ADDR) const unsigned char descriptor_block[DESCRIPTOR_BLOCK_SIZE];
#define DEVICE_DESCRIPTOR_OFFSET  0
#define CONFIG_DESCRIPTOR_OFFSET  18
#define HID_DESCRIPTOR_OFFSET     36
#define REPORT_DESCRIPTOR_OFFSET  59
#define STRING_DESCRIPTOR_OFFSET  95

/* Address of configuration descriptor `index`, or 0 when there is none. */
unsigned int find_config_descriptor(unsigned char index);
/* Address of string descriptor `index`, or 0 when there is none. */
unsigned int find_string_descriptor(unsigned char index);

/* Serve the SETUP packet in SETUPDAT, data stage and handshake included. */
void setup_dispatch(void);
/* Hooks consulted by setup_dispatch. The core has a standard handling for
 * GET_STATUS, CLEAR_FEATURE, SET_FEATURE and GET_DESCRIPTOR (device,
 * configuration, string); for the configuration and interface requests and
 * vendor requests its default is a stall. */
bool on_get_status(void);
bool on_clear_feature(void);
bool on_set_feature(void);
bool on_get_descriptor(void);
bool on_get_configuration(void);
bool on_set_configuration(void);
bool on_get_interface(void);
bool on_set_interface(void);
bool on_vendor_request(void);

/* Take the board off the bus and bring it back (renumerate: firmware answers requests). */
void usb_reconnect(void);
/* Idle until the resume interrupt. */
void enter_suspend(void);
/* Drive 20 ms of resume signalling when the wake-up pin woke the board. */
void signal_resume(void);
/* Suspend hooks: on_suspend true lets the firmware suspend. */
bool on_suspend(void);
bool on_resume(void);

/* Busy waits tuned to 6 million machine cycles a second. */
void delay_ms(unsigned int count);
void delay_1ms(void);

/* Interrupt routines, reached through usb_vector_table and the resume vector. */
void isr_setup_data(void) __naked;
void isr_start_of_frame(void) __naked;
void isr_setup_token(void) __naked;
void isr_suspend(void) __naked;
void isr_bus_reset(void) __naked;
void isr_resume(void) __naked;

void firmware_main(void);

#endif
