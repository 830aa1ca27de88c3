/* Start of the firmware proper and its main loop.
 *
 * firmware_main sets up the bridge and the interrupts, lets the host finish
 * the request that released the 8051, then keeps taking the board off the
 * bus and back until the host sends its first SETUP packet (renumeration), and from then on loops for ever: serve a SETUP packet,
 * suspend when the bus asks, and make one pass of the bridge.
 */
#include "ezusb_regs.h"
#include "usb_core.h"
#include "../bridge/bridge.h"

/* Passes of the renumeration wait before the board reconnects again: 3.6 s
 * at 34 machine cycles a pass (the 32-bit count and compare). */
#define RECONNECT_WAIT_PASSES 0x9B19EUL

unsigned int device_descriptor_addr;
unsigned int config_descriptor_addr;
unsigned int string_descriptor_addr;
unsigned long reconnect_wait_counter;

static void enable_interrupts(void)
{
    EUSB = 1;
    ERESI = 1;
    PORTCCFG |= PORTCCFG_STROBES;
    USBBAV |= USBBAV_AVEN;
    USBIEN |= USBIRQ_SUDAV | USBIRQ_SUTOK | USBIRQ_SUSP | USBIRQ_URES;
    EA = 1;
}

/* The host's release of the 8051 (the load request writing 0 to CPUCS)
 * started this code at its data stage; the request's status stage may come
 * a frame later (a board behind a hub, whose split transactions end it in a
 * later frame, or a busy host controller). Leaving the bus before it fails
 * the release on the host although the firmware runs, so the board stays on
 * the bus for 5 ms (frames) first; the chip still answers that status stage
 * itself. With the clock doubled the count runs twice. */
#define RELEASE_STATUS_WAIT_MS 5

static void renumeration_wait(void)
{
    delay_ms(RELEASE_STATUS_WAIT_MS);
    if (CPUCS & CPUCS_CLOCK_DOUBLED)
        delay_ms(RELEASE_STATUS_WAIT_MS);
    while (!setup_pending) {
        renumerate = 1;
        usb_reconnect();
        for (reconnect_wait_counter = 0;
             reconnect_wait_counter < RECONNECT_WAIT_PASSES && !setup_pending;
             ++reconnect_wait_counter)
            ;
    }
}

static void suspend_until_resumed(void)
{
    do
        enter_suspend();
    while (!remote_wakeup_enabled && (USBCS & USBCS_WAKESRC));
    signal_resume();
    on_resume();
}

void firmware_main(void)
{
    reconnect_wait_counter = 0;
    suspend_pending = 0;
    remote_wakeup_enabled = 0;
    self_powered = 0;
    setup_pending = 0;

    bridge_init();

    /* The block sits at a fixed address below 0x2000, so it is served from
     * where it lies. */
    device_descriptor_addr = DESCRIPTOR_BLOCK_ADDR + DEVICE_DESCRIPTOR_OFFSET;
    config_descriptor_addr = DESCRIPTOR_BLOCK_ADDR + CONFIG_DESCRIPTOR_OFFSET;
    string_descriptor_addr = DESCRIPTOR_BLOCK_ADDR + STRING_DESCRIPTOR_OFFSET;

    enable_interrupts();
    renumeration_wait();

    CKCON &= ~CKCON_STRETCH;

    for (;;) {
        if (setup_pending) {
            /* Cleared before serving, so a SETUP that arrives while this one
             * is served is not lost but served on the next pass. */
            setup_pending = 0;
            setup_dispatch();
        }
        if (suspend_pending && on_suspend()) {
            suspend_pending = 0;
            suspend_until_resumed();
        }
        bridge_poll();
    }
}
