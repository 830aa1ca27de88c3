/* The serial bridge: bytes between the USB reports and serial port 0.
 *
 * Two 1024-byte rings in the external data RAM that the isochronous
 * endpoints leave free: tx_ring takes OUT reports (EP2 OUT) and feeds the
 * UART transmitter, rx_ring takes the UART receiver and feeds IN reports
 * (EP1 IN). Each index runs from 0 to 1023 and advances by adding 1 and
 * keeping the low 10 bits; a ring is empty when its write index equals its
 * read index and holds at most 1023 bytes. bridge_poll runs once per pass of
 * the main loop and is the only reader and writer of the rings; nothing in
 * an interrupt touches them. The line speed comes from the 5-byte feature
 * report (SET_REPORT), through bridge_class_request.
 */
#ifndef BRIDGE_H
#define BRIDGE_H

#include <stdbool.h>

#define TX_RING_ADDR 0x2000
#define RX_RING_ADDR 0x2400
#define RING_SIZE    1024
#define RING_MASK_HIGH 0x03              /* keeps an index's low 10 bits */

/* Absolute, like the chip's registers: no storage is allocated for them. */
__xdata __at(TX_RING_ADDR) unsigned char tx_ring[RING_SIZE];
__xdata __at(RX_RING_ADDR) unsigned char rx_ring[RING_SIZE];
extern unsigned int tx_head, tx_tail, rx_head, rx_tail;

extern unsigned char in_report_pos;     /* next write offset in IN1BUF */
extern unsigned char out_report_pos;    /* next data offset in OUT2BUF; 2 when none part-way */
extern unsigned char line_status;       /* inverted PC7, PC6, PC3, PC2 in bits 7-4 */
extern unsigned char last_line_status;  /* the status the last IN report carried */
extern __bit report_due;
extern __bit out_flag_bit4;             /* bit 4 of the last OUT report's flags; nothing reads it */
extern __bit pc4_low;                   /* set by bridge_init: PC4 driven low on every pass */

#define FEATURE_REPORT_SIZE 5
extern unsigned char feature_report[FEATURE_REPORT_SIZE];

/* Set up the endpoints, port C, the ring memory and the poll breakpoint. */
void bridge_init(void);
/* One bounded pass: IN report, OUT report, and the UART steps between and around them. */
void bridge_poll(void) __naked;
/* The UART steps alone (transmit, then receive). Changes A, DPTR and the
 * carry only, so C code calls it without saving registers (naked: the
 * compiler saves none around the call). Called from every wait of endpoint 0,
 * so that no byte is lost meanwhile. */
void uart_service(void) __naked;
/* Serve GET_REPORT/SET_REPORT of the feature report; true when not served. */
bool bridge_class_request(void);
/* Program Timer 2 and serial port 0 from the speed code in settings[1]. */
void apply_line_speed(const __data unsigned char *settings);

#endif
