/* A serial terminal program as a Linux user runs one: it opens a tty, sets
 * its speed with termios, and sends lines or a stream through whatever is
 * behind it (here bridge-pty's pty, the bridge and the loopback plug). */
#pragma once

/* The tty opened raw at `bps` (9600 or 57600), or -1. */
int serial_open(const char* path, unsigned bps);
int serial_set_speed(int fd, unsigned bps);
/* Send `line` and read the same bytes back within `seconds`; true when they came. */
int serial_line_round(int fd, const char* line, double seconds);
/* `bytes` random bytes sent while read back, full duplex; prints the
 * figure; true when every byte came back in order. */
int serial_duplex_round(int fd, const char* name, long bytes);
