/* Data through hidraw and the far end's loopback plug: random bytes out in
 * OUT reports while they are read back from IN reports, full duplex. */
#pragma once

#include <stdint.h>

/* Set the speed code, send `bytes` and read them back; prints the round's
 * figure and fails the check when any byte is lost or out of place.
 * True when all came back in order. */
int data_round(const char* name, uint8_t code, unsigned bps, long bytes);
