// Received bytes taken off the port while a line is edited.
//
// The editor waits for keys; meanwhile the port is drained into this ring so
// that neither the driver's queue nor the board's ring overflows. The
// terminal shows the held bytes, in order and before anything still in the
// port, as soon as the line has been sent. The ring holds 1 MiB; a byte
// arriving when it is full is lost, and the first such loss is told on the
// console once.
#pragma once

// Take the bytes the port reports waiting into the ring.
void held_bytes_take_received();
// The ring holds a byte.
bool held_bytes_waiting();
// The oldest held byte; only when held_bytes_waiting().
int held_bytes_next();
// Empty the ring and forget an earlier loss (a terminal starts with none).
void held_bytes_clear();
