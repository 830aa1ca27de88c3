#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "data_round.h"
#include "guest_common.h"


static uint8_t stream_byte(uint32_t seed, long i)
{
    uint32_t x = seed ^ (uint32_t)i * 2654435761u;
    x ^= x >> 15;
    x *= 0x2c1b3c6du;
    x ^= x >> 12;
    return (uint8_t)(x >> 8);
}

struct round {
    int fd;
    long bytes;
    uint32_t seed;
    int write_errors;
    double t_first_write, t_last_write;
};

static void* writer(void* arg)
{
    struct round* r = arg;
    uint8_t report[1 + REPORT_SIZE];
    for (long sent = 0; sent < r->bytes;) {
        long count = r->bytes - sent < REPORT_DATA ? r->bytes - sent : REPORT_DATA;
        memset(report, 0, sizeof report);
        report[2] = (uint8_t)count;
        for (long i = 0; i < count; i++)
            report[3 + i] = stream_byte(r->seed, sent + i);
        if (write(r->fd, report, sizeof report) != (ssize_t)sizeof report) {
            if (r->write_errors++ < 3)
                say("write of an OUT report failed: %s", strerror(errno));
            continue;
        }
        if (sent == 0)
            r->t_first_write = now();
        sent += count;
    }
    r->t_last_write = now();
    return NULL;
}

/* Empty the device's receive side: whatever an earlier round left behind. */
static void drain_input(int h)
{
    uint8_t report[REPORT_SIZE];
    struct pollfd p = {h, POLLIN, 0};
    while (poll(&p, 1, 200) > 0 && read(h, report, sizeof report) > 0)
        ;
}

static int set_speed(int h, uint8_t code)
{
    uint8_t f[FEATURE_SIZE] = {0, code, 0, 0, 0};
    return set_feature(h, f);
}

int data_round(const char* name, uint8_t code, unsigned bps, long bytes)
{
    static uint32_t seed = 0x5eed;
    int h = open(HIDRAW, O_RDWR);
    if (h < 0 || set_speed(h, code)) {
        FAIL("%s: cannot open %s or set the speed", name, HIDRAW);
        if (h >= 0)
            close(h);
        return 0;
    }
    drain_input(h);
    struct round r = {h, bytes, seed++, 0, 0, 0};
    pthread_t t;
    pthread_create(&t, NULL, writer, &r);
    long received = 0, wrong = 0, first_wrong = -1;
    double t_first = 0, t_last = 0, line_time = 10.0 / bps;
    /* Quiet for longer than the bytes in flight need: the round is over. */
    double quiet = 3 + 2048 * line_time;
    double last_progress = now();
    uint8_t report[REPORT_SIZE];
    while (received < bytes && now() - last_progress < quiet) {
        struct pollfd p = {h, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = read(h, report, sizeof report);
        if (n != REPORT_SIZE || report[1] > REPORT_DATA) {
            FAIL("%s: IN report of %zd bytes, count %u", name, n, n >= 2 ? report[1] : 0);
            break;
        }
        if (report[1] == 0)
            continue;
        if (received == 0)
            t_first = now();
        for (int i = 0; i < report[1]; i++, received++)
            if (received < bytes && report[2 + i] != stream_byte(r.seed, received)) {
                if (first_wrong < 0)
                    first_wrong = received;
                wrong++;
            }
        t_last = last_progress = now();
    }
    pthread_join(t, NULL);
    close(h);
    double rate = received > 1 && t_last > t_first ? (received - 1) / (t_last - t_first) : 0;
    double line_rate = bps / 10.0;
    printf("figure: %s: %ld bytes sent, %ld received, %ld lost, %ld out of place%s; %.0f B/s, %.1f%% of the line's "
           "%.0f B/s\n",
           name, bytes, received, bytes > received ? bytes - received : 0, wrong, first_wrong >= 0 ? " (from the first wrong byte)" : "",
           rate, 100 * rate / line_rate, line_rate);
    if (received != bytes || wrong || r.write_errors) {
        FAIL("%s: %ld of %ld bytes back, %ld out of place (first at %ld), %d failed writes", name, received, bytes,
             wrong, first_wrong, r.write_errors);
        return 0;
    }
    return 1;
}
