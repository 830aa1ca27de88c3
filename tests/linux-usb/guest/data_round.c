#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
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

struct comparison {
    long lost;       /* sent bytes never received */
    long misplaced;  /* places where what came back repeats, reorders or corrupts what was sent */
    long first_wrong;
};

/* How `back` differs from the stream sent: at each byte that breaks the
 * stream, the next bytes received are looked for ahead (bytes lost) and
 * behind (bytes repeated or reordered) in what was sent. */
static struct comparison compare(const uint8_t* back, long received, uint32_t seed, long bytes)
{
    enum { match = 8, window = 8192 };
    struct comparison c = {0, 0, -1};
    long expected = 0;
    for (long i = 0; i < received; i++) {
        if (expected < bytes && back[i] == stream_byte(seed, expected)) {
            expected++;
            continue;
        }
        if (c.first_wrong < 0)
            c.first_wrong = i;
        long found = 0;
        for (long step = 1; step <= 2 * window && !found; step++) {
            long k = step % 2 ? (step + 1) / 2 : -step / 2; /* nearest first, ahead before behind */
            long at = expected + k, m = 0;
            if (at < 0)
                continue;
            while (m < match && i + m < received && at + m < bytes && back[i + m] == stream_byte(seed, at + m))
                m++;
            if (m == match || (m > 0 && i + m == received)) {
                if (k > 0)
                    c.lost += k;
                else
                    c.misplaced++;
                expected = at + 1;
                found = 1;
            }
        }
        if (!found) {
            c.misplaced++;
            expected++;
        }
    }
    if (expected < bytes)
        c.lost += bytes - expected;
    return c;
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
    long received = 0;
    uint8_t* back = malloc((size_t)bytes + 4 * REPORT_SIZE);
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
        for (int i = 0; i < report[1] && received < bytes + 3 * REPORT_SIZE; i++)
            back[received++] = report[2 + i];
        t_last = last_progress = now();
    }
    pthread_join(t, NULL);
    close(h);
    struct comparison c = compare(back, received, r.seed, bytes);
    free(back);
    double rate = received > 1 && t_last > t_first ? (received - 1) / (t_last - t_first) : 0;
    double line_rate = bps / 10.0;
    printf("figure: %s: %ld bytes sent, %ld received, %ld lost, %ld out of place; %.0f B/s, %.1f%% of the line's "
           "%.0f B/s\n",
           name, bytes, received, c.lost, c.misplaced, rate, 100 * rate / line_rate, line_rate);
    if (received != bytes || c.lost || c.misplaced || r.write_errors) {
        FAIL("%s: %ld of %ld bytes back, %ld lost, %ld out of place (the first wrong at %ld), %d failed writes", name,
             received, bytes, c.lost, c.misplaced, c.first_wrong, r.write_errors);
        return 0;
    }
    return 1;
}
