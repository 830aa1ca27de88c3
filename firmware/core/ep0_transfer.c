/* The data stage of endpoint 0: answers of IN0BUF, blocks sent from
 * external memory, descriptors through SUDPTR, and the data toggles that
 * configuring resets. */
#include "ezusb_regs.h"
#include "usb_core.h"
#include "usb_protocol.h"
#include "ep0_transfer.h"
#include "../bridge/bridge.h"

void load_sudptr(unsigned int addr)
{
    SUDPTRH = addr >> 8;
    SUDPTRL = addr & 0xFF;
}

unsigned int setup_length(void)
{
    return SETUP_LENGTH_LOW | (SETUP_LENGTH_HIGH << 8);
}

void reset_data_toggle(unsigned char endpoint)
{
    TOGCTL = endpoint;
    TOGCTL |= TOGCTL_R;
}

void ep0_arm_in(unsigned char count)
{
    unsigned char limit = SETUP_LENGTH_LOW;

    /* A host fails a data stage longer than it asked for. */
    if (SETUP_LENGTH_HIGH == 0 && count > limit)
        count = limit;
    IN0BC = count;
}

void ep0_send_block(unsigned int source, unsigned int length)
{
    __xdata const unsigned char *from = (__xdata const unsigned char *)source;

    if (length > setup_length())
        length = setup_length();
    while (length != 0) {
        unsigned char piece = length > 64 ? 64 : length;
        unsigned char i;

        /* The UART is looked at for every byte: a full piece copied in one
         * go takes longer than a character time at the top speed. */
        for (i = 0; i < piece; ++i) {
            uart_service();
            IN0BUF[i] = *from++;
        }
        IN0BC = piece;
        length -= piece;
        /* A new SETUP clears the busy bit too: the host gave up this transfer,
         * and no further piece may land in the new request's buffer. */
        while ((EP0CS & EP0CS_IN_BUSY) && !setup_pending)
            uart_service();
        if (setup_pending)
            return;
    }
}

void ep0_send_value(unsigned char value, unsigned char count)
{
    IN0BUF[0] = value;
    IN0BUF[1] = 0;
    ep0_arm_in(count);
}
