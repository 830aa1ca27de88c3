/* The data stage of endpoint 0 and the SETUP fields it is measured by.
 *
 * Used by the request dispatcher and by the hooks and class handlers that
 * serve a request themselves; nothing here knows about any one request.
 */
#ifndef EP0_TRANSFER_H
#define EP0_TRANSFER_H

/* wLength of the SETUP packet. */
unsigned int setup_length(void);
/* Send `length` bytes, at most wLength of them, from external address
 * `source` through IN0BUF, 64 at a time, serving the UART while it copies
 * and waits. */
void ep0_send_block(unsigned int source, unsigned int length);
/* Arm EP0 IN with `count` bytes of IN0BUF, at most wLength of them. */
void ep0_arm_in(unsigned char count);
/* Send a one- or two-byte answer: `value`, then 0 (at most wLength of them). */
void ep0_send_value(unsigned char value, unsigned char count);
/* Have the chip send the descriptor at `addr` (the even address of its first byte). */
void load_sudptr(unsigned int addr);
/* Return an endpoint's data toggle to DATA0; `endpoint` as TOGCTL takes it
 * (number, TOGCTL_IO for an IN endpoint). */
void reset_data_toggle(unsigned char endpoint);

#endif
