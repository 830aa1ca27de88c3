/* The bridge's state and its one-time set-up. */
#include "../core/ezusb_regs.h"
#include "bridge.h"

unsigned int tx_head, tx_tail, rx_head, rx_tail;
unsigned char in_report_pos;
unsigned char out_report_pos;
unsigned char line_status;
unsigned char last_line_status;
__bit report_due;
__bit out_flag_bit4;
__bit pc4_low;

void bridge_init(void)
{
    IN07VAL |= IN07VAL_EP1;
    OUT07VAL |= OUT07VAL_EP2;
    OUT07IEN = 0x00;                    /* EP2 OUT is polled */
    USBPAIR |= USBPAIR_PR2OUT;         /* double-buffered */
    out_report_pos = 2;
    PORTCCFG = PORTCCFG_SERIAL0;
    OEC = 0x30;                         /* PC4, PC5 outputs */
    OUTC = 0xDF;                        /* PC5 low, PC4 high until the first pass */
    ISOCTL |= ISOCTL_ISODISAB;           /* the rings' memory */
    tx_tail = 0;
    tx_head = 0;
    rx_tail = 0;
    rx_head = 0;
    pc4_low = 1;
    out_flag_bit4 = 1;
    /* Breakpoint on the poll's entry: the chip's break indication shows
     * that the bridge runs; the suspend sequence clears it. */
    BPADDRH = (unsigned int)bridge_poll >> 8;
    BPADDRL = (unsigned int)bridge_poll & 0xFF;
    USBBAV |= USBBAV_BPEN;
    USBBAV &= ~USBBAV_BPPULSE;
    ES = 0;
    TI = 1;                             /* the first byte may go at once */
    OUTC &= ~0x20;
}
