/* The USB and resume interrupt routines.
 *
 * Each USB routine saves only what it changes (A, then data pointer 0, high
 * byte first), sets its flag if it has one, and ends in usb_isr_acknowledge,
 * which clears the core's USB request (EXIF bit 4) before acknowledging the
 * source in USBIRQ and restores in reverse order. No instruction here
 * touches the carry or the other arithmetic flags, so PSW needs no saving;
 * the main flow keeps DPS at 0, so "dptr" is data pointer 0.
 */
#include "ezusb_regs.h"
#include "usb_core.h"

__bit setup_pending;
__bit suspend_pending;

/* Common end of the USB routines; A holds the source's bit of USBIRQ. */
static void usb_isr_acknowledge(void) __naked
{
    __asm
        anl     _EXIF,#~0x10
        mov     dptr,#_USBIRQ
        movx    @dptr,a
        pop     dpl
        pop     dph
        pop     acc
        reti
    __endasm;
}

void isr_setup_data(void) __naked
{
    __asm
        push    acc
        push    dph
        push    dpl
        setb    _setup_pending
        mov     a,#0x01
        ljmp    _usb_isr_acknowledge
    __endasm;
}

void isr_start_of_frame(void) __naked
{
    __asm
        push    acc
        push    dph
        push    dpl
        mov     a,#0x02
        ljmp    _usb_isr_acknowledge
    __endasm;
}

void isr_setup_token(void) __naked
{
    __asm
        push    acc
        push    dph
        push    dpl
        mov     a,#0x04
        ljmp    _usb_isr_acknowledge
    __endasm;
}

void isr_suspend(void) __naked
{
    __asm
        push    acc
        push    dph
        push    dpl
        setb    _suspend_pending
        mov     a,#0x08
        ljmp    _usb_isr_acknowledge
    __endasm;
}

/* A bus reset changes no firmware state: configuration, alternate setting
 * and remote wake-up keep their values. */
void isr_bus_reset(void) __naked
{
    __asm
        push    acc
        push    dph
        push    dpl
        mov     a,#0x10
        ljmp    _usb_isr_acknowledge
    __endasm;
}

/* Changes nothing but the resume flag, so saves nothing. */
void isr_resume(void) __naked
{
    __asm
        anl     _EICON,#~0x10
        reti
    __endasm;
}
