#include "held_bytes.h"

#include <stdio.h>

#include "com_port.h"

constexpr unsigned int held_capacity = 1u << 20;

static unsigned char held[held_capacity];
static unsigned int held_first;
static unsigned int held_count;
static bool loss_told;

void held_bytes_take_received()
{
    for (DWORD waiting = com_rx_count(); waiting != 0; waiting--) {
        int c = com_get_byte();
        if (held_count == held_capacity) {
            if (!loss_told) {
                printf("\n受信バッファが一杯になり、受信データの一部が失われました。\n");
                fflush(stdout);
                loss_told = true;
            }
            continue;
        }
        held[(held_first + held_count) % held_capacity] = (unsigned char)c;
        held_count++;
    }
}

bool held_bytes_waiting()
{
    return held_count != 0;
}

int held_bytes_next()
{
    int c = held[held_first];
    held_first = (held_first + 1) % held_capacity;
    held_count--;
    return c;
}

void held_bytes_clear()
{
    held_first = 0;
    held_count = 0;
    loss_told = false;
}
