#include "serial_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "guest_common.h"

#define QUIET_END_S 10.0 /* no byte for this long after the last one sent: the round is over */

static speed_t speed_of(unsigned bps)
{
    return bps == 57600 ? B57600 : bps == 1200 ? B1200 : B9600;
}

int serial_set_speed(int fd, unsigned bps)
{
    struct termios t;
    if (tcgetattr(fd, &t))
        return -1;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed_of(bps));
    cfsetospeed(&t, speed_of(bps));
    return tcsetattr(fd, TCSANOW, &t);
}

int serial_open(const char* path, unsigned bps)
{
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (serial_set_speed(fd, bps)) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Read into buffer until `want` bytes or `seconds` without a byte; the count read. */
static size_t read_for(int fd, uint8_t* buffer, size_t want, double seconds)
{
    size_t got = 0;
    double end = now() + seconds;
    while (got < want && now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = read(fd, buffer + got, want - got);
        if (n > 0) {
            got += (size_t)n;
            end = now() + seconds;
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    return got;
}

int serial_line_round(int fd, const char* line, double seconds)
{
    size_t n = strlen(line);
    uint8_t back[256];
    tcflush(fd, TCIFLUSH);
    if (n > sizeof back || write(fd, line, n) != (ssize_t)n)
        return 0;
    return read_for(fd, back, n, seconds) == n && !memcmp(back, line, n);
}

struct sender {
    int fd;
    const uint8_t* data;
    long bytes;
    double done_at;
};

static void* send_all(void* arg)
{
    struct sender* s = arg;
    long at = 0;
    while (at < s->bytes) {
        ssize_t n = write(s->fd, s->data + at, (size_t)(s->bytes - at < 256 ? s->bytes - at : 256));
        if (n > 0)
            at += n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
        else
            pause_ms(1);
    }
    s->done_at = now();
    return NULL;
}

int serial_duplex_round(int fd, const char* name, long bytes)
{
    uint8_t* sent = malloc((size_t)bytes);
    uint8_t* got = malloc((size_t)bytes);
    uint32_t x = 0x2545F491u ^ (uint32_t)bytes;
    for (long i = 0; i < bytes; i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        sent[i] = (uint8_t)x;
    }
    tcflush(fd, TCIFLUSH);
    struct sender s = {fd, sent, bytes, 0};
    pthread_t t;
    double t0 = now();
    pthread_create(&t, NULL, send_all, &s);
    size_t n = read_for(fd, got, (size_t)bytes, QUIET_END_S);
    double t1 = now();
    pthread_join(t, NULL);
    long in_place = 0;
    for (size_t i = 0; i < n; i++)
        in_place += got[i] == sent[i];
    printf("figure: %s: %ld bytes sent in %.2f s, %zu back in %.2f s (%.0f bytes/s), %ld lost, %ld out of place\n",
           name, bytes, s.done_at - t0, n, t1 - t0, n / (t1 - t0), bytes - (long)n, (long)n - in_place);
    fflush(stdout);
    free(sent);
    free(got);
    return n == (size_t)bytes && in_place == bytes;
}
