/* One pass of the bridge, in hand-written assembly so that a pass stays
 * short against the UART's one-byte buffer.
 *
 * Order of a pass: the UART steps (uart_service: transmit, then receive),
 * PC4, IN report (EP1 IN), the UART steps, OUT report (EP2 OUT), and the
 * UART steps once more. Looking at the UART between every two pieces of USB
 * work keeps the time from TI to the next byte in SBUF0 mostly under one bit
 * time at 57600 bps (104 machine cycles), so the transmitter seldom idles
 * between characters; the looks cost 16 cycles each when the UART has
 * nothing to do. The copy loops look at the UART every 4 bytes as well, so
 * that RI and TI are seen every couple of hundred machine cycles whatever the
 * USB side does: a full IN report and a full OUT report in one pass take a
 * few thousand cycles, several character times at 57600 bps.
 *
 * Registers: uart_service uses A, DPTR and the carry only, so that the C
 * code's waits on endpoint 0 may call it with their registers live; the copy
 * loops keep their state in R1-R6. Data pointer 0 only (DPS stays 0), as the interrupt
 * routines expect. Ring addresses are base + index: the index's high byte
 * (0-3) is or-ed into the base's high byte (0x20 or 0x24).
 */
#include "../core/ezusb_regs.h"
#include "bridge.h"

#define COPY_CHUNK 4    /* bytes copied between two looks at the UART */

void bridge_poll(void) __naked
{
    __asm
        .globl  _uart_service               ; in the map, for measurements of the UART look gaps
        ; --- the UART first as well: a byte that became ready while the main
        ; loop was elsewhere goes at once
        lcall   _uart_service

        ; --- 1. output pin PC4, low while pc4_low is set
        mov     dptr,#_OUTC
        movx    a,@dptr
        anl     a,#~0x10
        jb      _pc4_low,00001$
        orl     a,#0x10
    00001$:
        movx    @dptr,a

        ; --- 2. IN report, when EP1 IN is free
        mov     dptr,#_IN1CS
        movx    a,@dptr
        jnb     acc.1,00002$
        ljmp    00030$
    00002$:
        ; line_status: inverted PC7, PC6 in bits 7, 6; PC3, PC2 in bits 5, 4,
        ; from one read of PINSC, so that the four bits are the levels of one moment
        mov     dptr,#_PINSC
        movx    a,@dptr
        mov     r6,a
        rl      a
        rl      a
        anl     a,#0x30
        xch     a,r6
        anl     a,#0xc0
        orl     a,r6
        cpl     a
        anl     a,#0xf0
        mov     _line_status,a
        mov     _in_report_pos,#2
        clr     _report_due
        cjne    a,_last_line_status,00003$
        sjmp    00004$
    00003$:
        mov     _last_line_status,a
        setb    _report_due
    00004$:
        ; r1 = bytes waiting in rx_ring, at most 62
        clr     c
        mov     a,_rx_head
        subb    a,_rx_tail
        mov     r1,a
        mov     a,(_rx_head + 1)
        subb    a,(_rx_tail + 1)
        anl     a,#0x03
        jnz     00005$
        mov     a,r1
        jz      00020$
        add     a,#(0x100 - 62)
        jnc     00006$
    00005$:
        mov     r1,#62
    00006$:
        setb    _report_due
        mov     r2,_rx_tail                 ; r3:r2 source in rx_ring
        mov     a,(_rx_tail + 1)
        orl     a,#(RX_RING_ADDR >> 8)
        mov     r3,a
        mov     r4,#((_IN1BUF + 2) & 0xff)   ; r4 destination in IN1BUF
    00007$:
        lcall   _uart_service
        mov     a,r1                        ; r5 = chunk, r1 = what is left after it
        mov     r5,#COPY_CHUNK
        add     a,#(0x100 - COPY_CHUNK)
        jc      00008$
        mov     a,r1
        mov     r5,a
    00008$:
        clr     c
        mov     a,r1
        subb    a,r5
        mov     r1,a
    00009$:
        mov     dpl,r2
        mov     dph,r3
        movx    a,@dptr
        inc     dptr
        mov     r2,dpl
        mov     r3,dph
        mov     dpl,r4
        mov     dph,#(_IN1BUF >> 8)
        movx    @dptr,a
        inc     r4
        cjne    r3,#((RX_RING_ADDR + RING_SIZE) >> 8),00010$
        mov     r3,#(RX_RING_ADDR >> 8)
    00010$:
        djnz    r5,00009$
        mov     _rx_tail,r2                 ; the receive step sees the room at once
        mov     a,r3
        anl     a,#RING_MASK_HIGH
        mov     (_rx_tail + 1),a
        mov     a,r1
        jnz     00007$
        mov     a,r4
        add     a,#(0x100 - (_IN1BUF & 0xff))
        mov     _in_report_pos,a
    00020$:
        jnb     _report_due,00030$
        mov     dptr,#_IN1BUF
        mov     a,_line_status
        movx    @dptr,a
        inc     dptr
        mov     a,_in_report_pos
        add     a,#(0x100 - 2)
        movx    @dptr,a
        mov     dptr,#_IN1BC
        mov     a,#0x40
        movx    @dptr,a

        ; --- 3. OUT report, when OUT2BUF holds a packet for the firmware
    00030$:
        lcall   _uart_service
        mov     dptr,#_OUT2CS
        movx    a,@dptr
        jnb     acc.1,00031$
        ljmp    _uart_service
    00031$:
        mov     dptr,#_OUT2BUF
        movx    a,@dptr
        mov     c,acc.4
        mov     _out_flag_bit4,c
        inc     dptr
        movx    a,@dptr
        mov     r6,a                        ; r6 = end = count (at most 62) + 2
        add     a,#(0x100 - 63)
        jnc     00032$
        mov     r6,#62
    00032$:
        mov     a,r6
        add     a,#2
        mov     r6,a
    00033$:
        clr     c                           ; r1 = bytes of the packet not yet moved
        mov     a,r6
        subb    a,_out_report_pos
        jc      00040$
        jz      00040$
        mov     r1,a
        clr     c                           ; room in tx_ring = (tail - head - 1) & 0x3FF
        mov     a,_tx_tail
        subb    a,_tx_head
        mov     r5,a
        mov     a,(_tx_tail + 1)
        subb    a,(_tx_head + 1)
        mov     r2,a
        clr     c
        mov     a,r5
        subb    a,#1
        mov     r5,a
        mov     a,r2
        subb    a,#0
        anl     a,#RING_MASK_HIGH
        jnz     00034$
        mov     a,r5
        jz      00041$                      ; full: the rest waits in OUT2BUF, not armed
        clr     c
        subb    a,r1
        jnc     00034$
        mov     a,r5
        mov     r1,a
    00034$:
        mov     a,r1
        mov     r5,#COPY_CHUNK
        add     a,#(0x100 - COPY_CHUNK)
        jc      00035$
        mov     a,r1
        mov     r5,a
    00035$:
        mov     r2,_tx_head                 ; r3:r2 destination in tx_ring
        mov     a,(_tx_head + 1)
        orl     a,#(TX_RING_ADDR >> 8)
        mov     r3,a
        mov     a,_out_report_pos           ; r4 source in OUT2BUF
        add     a,#(_OUT2BUF & 0xff)
        mov     r4,a
    00036$:
        mov     dpl,r4
        mov     dph,#(_OUT2BUF >> 8)
        movx    a,@dptr
        mov     dpl,r2
        mov     dph,r3
        movx    @dptr,a
        inc     dptr
        mov     r2,dpl
        mov     r3,dph
        inc     r4
        cjne    r3,#((TX_RING_ADDR + RING_SIZE) >> 8),00037$
        mov     r3,#(TX_RING_ADDR >> 8)
    00037$:
        djnz    r5,00036$
        mov     _tx_head,r2
        mov     a,r3
        anl     a,#RING_MASK_HIGH
        mov     (_tx_head + 1),a
        mov     a,r4
        add     a,#(0x100 - (_OUT2BUF & 0xff))
        mov     _out_report_pos,a
        lcall   _uart_service
        sjmp    00033$
    00040$:
        mov     _out_report_pos,#2          ; all moved: give the buffer back
        mov     dptr,#_OUT2BC
        clr     a
        movx    @dptr,a
    00041$:

        ; --- 4, 5. the UART, transmit then receive; returns to the caller
    _uart_service:
        jnb     _TI,00051$
        mov     a,_tx_tail
        cjne    a,_tx_head,00050$
        mov     a,(_tx_tail + 1)
        cjne    a,(_tx_head + 1),00050$
        sjmp    00051$
    00050$:
        clr     _TI
        mov     dpl,_tx_tail
        mov     a,(_tx_tail + 1)
        orl     a,#(TX_RING_ADDR >> 8)
        mov     dph,a
        movx    a,@dptr
        mov     _SBUF0,a
        inc     _tx_tail
        mov     a,_tx_tail
        jnz     00051$
        mov     a,(_tx_tail + 1)
        inc     a
        anl     a,#RING_MASK_HIGH
        mov     (_tx_tail + 1),a
    00051$:
        jnb     _RI,00054$
        ; the byte goes to the slot at rx_head before the ring is known not
        ; to be full: that slot is free even in a full ring, and the byte
        ; counts only once rx_head moves on
        mov     dpl,_rx_head
        mov     a,(_rx_head + 1)
        orl     a,#(RX_RING_ADDR >> 8)
        mov     dph,a
        mov     a,_SBUF0
        movx    @dptr,a
        inc     dptr                        ; dph:dpl = rx_head advanced, as an index
        mov     a,dph
        anl     a,#RING_MASK_HIGH
        mov     dph,a
        mov     a,dpl
        cjne    a,_rx_tail,00053$
        mov     a,dph
        cjne    a,(_rx_tail + 1),00053$
        ret                                 ; full: the byte waits in SBUF0, RI stays set
    00053$:
        mov     _rx_head,dpl
        mov     (_rx_head + 1),dph
        clr     _RI
    00054$:
        ret
    __endasm;
}
