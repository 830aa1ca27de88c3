/* Renumeration, suspend and resume, and the busy waits they time.
 *
 * All waits are counted loops of the processor at 6 million machine cycles a
 * second; with the clock doubled (CPUCS bit 3) they run twice as fast, which
 * usb_reconnect makes up for by waiting twice.
 */
#include "ezusb_regs.h"
#include "usb_core.h"

__bit remote_wakeup_enabled;
__bit self_powered;
__bit renumerate;

void usb_reconnect(void)
{
    USBCS |= USBCS_DISCON;
    USBCS &= ~USBCS_DISCOE;       /* pin floats: off the bus */
    USBCS |= USBCS_DISCON;
    if (renumerate)
        USBCS |= USBCS_RENUM;          /* the firmware answers requests from now on */
    delay_ms(1500);
    if (CPUCS & CPUCS_CLOCK_DOUBLED)
        delay_ms(1500);
    /* Requests raised while off the bus mean nothing now. */
    USBIRQ = 0xFF;
    IN07IRQ = 0xFF;
    OUT07IRQ = 0xFF;
    EXIF &= ~EXIF_USB;
    USBCS &= ~USBCS_DISCON;
    USBCS |= USBCS_DISCOE;        /* back on the bus */
}

/* The bus may resume between the suspend interrupt and the idle
 * instruction. The start-of-frame interrupt stays enabled while the CPU
 * idles: on an active bus a frame ends the idle within 1 ms, on a suspended
 * bus none comes. A frame request left from before the suspend is cleared
 * first, or it would end the idle at once. */
void enter_suspend(void)
{
    USBCS |= USBCS_WAKESRC;            /* 1 clears the wake-up source */
    USBIRQ = USBIRQ_SOF;
    USBIEN |= USBIRQ_SOF;
    PCON |= PCON_IDLE;
    __asm
        nop
        nop
        nop
        nop
        nop
    __endasm;
    USBIEN &= ~USBIRQ_SOF;
}

void signal_resume(void)
{
    if (USBCS & USBCS_WAKESRC) {
        USBCS |= USBCS_SIGRSUME;
        delay_ms(20);
        USBCS &= ~USBCS_SIGRSUME;
    }
}

bool on_suspend(void)
{
    USBBAV |= USBBAV_BREAK;             /* 1 clears the poll breakpoint's indication */
    return true;
}

bool on_resume(void)
{
    return true;
}

void delay_ms(unsigned int count)
{
    while (count != 0) {
        delay_1ms();
        --count;
    }
}

/* 603 passes of a 10-cycle loop (inc dptr 3, mov 2, orl 2, jnz 3): 6030
 * cycles, one millisecond. Clobbers A and data pointer 0 only. */
void delay_1ms(void) __naked
{
    __asm
        mov     _DPS,#0
        mov     dptr,#0xfda5
    00001$:
        inc     dptr
        mov     a,dpl
        orl     a,dph
        jnz     00001$
        ret
    __endasm;
}
