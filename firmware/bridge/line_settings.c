/* The feature report and the line speed it sets.
 *
 * GET_REPORT returns the five bytes last written; SET_REPORT stores up to
 * five and sets Timer 2's reload from byte 1 (the speed's bits 8-15) through
 * speed_reload_table. The frame is always 8 data bits, no parity, 1 stop
 * bit; the receiver stays off until the first SET_REPORT.
 */
#include "../core/ezusb_regs.h"
#include "../core/usb_core.h"
#include "../core/ep0_transfer.h"
#include "../core/usb_protocol.h"
#include "bridge.h"

#define DEFAULT_RELOAD 0xFFB2           /* 9600 bps */

struct speed_reload {
    unsigned char speed_code;
    unsigned int reload;                /* 0x10000 - 750000 / bps */
};

static __code const struct speed_reload speed_reload_table[] = {
    { 0x01, 0xF63C },                   /*   300 */
    { 0x04, 0xFD8F },                   /*  1200 */
    { 0x09, 0xFEC8 },                   /*  2400 */
    { 0x12, 0xFF64 },                   /*  4800 */
    { 0x25, 0xFFB2 },                   /*  9600 */
    { 0x4B, 0xFFD9 },                   /* 19200 */
    { 0x70, 0xFFE6 },                   /* 28800 */
    { 0x96, 0xFFEC },                   /* 38400 */
    { 0xE1, 0xFFF3 },                   /* 57600 */
};
#define SPEED_ROWS (sizeof speed_reload_table / sizeof speed_reload_table[0])

void apply_line_speed(const __data unsigned char *settings)
{
    unsigned int reload = DEFAULT_RELOAD;
    unsigned char i;

    for (i = 0; i < SPEED_ROWS; ++i) {
        if (speed_reload_table[i].speed_code == settings[1]) {
            reload = speed_reload_table[i].reload;
            break;
        }
    }
    RCAP2H = reload >> 8;
    RCAP2L = reload & 0xFF;
    /* The first time, start the count at the reload too: from its reset value
     * of 0 the UART would get no bit clock for 65536 counts (5.5 ms), losing
     * what arrives meanwhile. Later speeds take effect at the next rollover,
     * without disturbing a running count. */
    if (!(T2CON & 0x04)) {
        TH2 = reload >> 8;
        TL2 = reload & 0xFF;
    }
    T2CON = 0x34;                       /* Timer 2 clocks receive and transmit, runs, auto-reload */
    SCON0 |= 0x50;                      /* mode 1, receiver on; TI and RI untouched */
}

/* Data stage of SET_REPORT: the first five bytes are kept, any further ones
 * taken from the endpoint and dropped. A request without a data stage
 * (wLength 0) replaces nothing. False when the host abandoned the transfer
 * (a new SETUP arrived while waiting). */
static bool receive_feature_report(void)
{
    unsigned int expected = setup_length();
    unsigned int received = 0;
    unsigned char n;
    unsigned char i;

    while (received < expected) {
        OUT0BC = 0;
        while (EP0CS & EP0CS_OUT_BUSY) {
            if (setup_pending)
                return false;
            uart_service();
        }
        n = OUT0BC;
        for (i = 0; i < n && received < FEATURE_REPORT_SIZE; ++i, ++received)
            feature_report[received] = OUT0BUF[i];
        received += n - i;
        if (n < 64)
            break;              /* a short packet ends the data stage */
    }
    return true;
}

bool bridge_class_request(void)
{
    unsigned char i;

    switch (SETUP_REQUEST) {
    case HID_GET_REPORT:
        for (i = 0; i < FEATURE_REPORT_SIZE; ++i)
            IN0BUF[i] = feature_report[i];
        ep0_arm_in(FEATURE_REPORT_SIZE);
        return false;
    case HID_SET_REPORT:
        if (receive_feature_report())
            apply_line_speed(feature_report);
        return false;
    default:
        return true;
    }
}

/* Defined after the routines, so the compiler puts their locals before it;
 * the tests find its neighbours by the linker map, wherever it lies. */
unsigned char feature_report[FEATURE_REPORT_SIZE];
