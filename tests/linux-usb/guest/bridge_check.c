/* The guest's checks of the board, as a Linux user meets it: the blank board
 * provisioned through usbfs, the bridge bound by the kernel's HID stack, its
 * descriptors and feature report, data through hidraw and the far end's
 * loopback plug, a new configuration, a port reset, a control request storm
 * under data, and the kernel's log of it all. Each check prints one line;
 * figures are lines starting "figure:"; a failed check starts "FAIL:".
 * Options (--name=value): image (the firmware image to download), bytes
 * (each data round at 9600 and 57600 bps), small-bytes (the rounds after a
 * new configuration and a reset: 35 OUT reports by default, an odd number,
 * so that the data toggles' parity differs from one cycle to the next and a
 * toggle kept across SET_CONFIGURATION shows in one of any two), storm-bytes,
 * storm (its requests: strings, feature or both), cycles. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define BLANK_VENDOR 0x0547
#define BLANK_PRODUCT 0x2131
#define BRIDGE_VENDOR 0x04B4
#define BRIDGE_PRODUCT 0x5502
#define CPUCS 0x7F92
#define FIRMWARE_LOAD 0xA0
#define DOWNLOAD_BLOCK 4096
#define REPORT_SIZE 64
#define REPORT_DATA 62
#define FEATURE_SIZE 5
#define CODE_9600 0x25
#define CODE_57600 0xE1
#define CONTROL_TIMEOUT_MS 5000
#define HIDRAW "/dev/hidraw0"

static int failures;
static double t_start;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void pause_ms(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static void say(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    printf("[%7.3f] ", now() - t_start);
    vprintf(format, a);
    printf("\n");
    fflush(stdout);
    va_end(a);
}

#define FAIL(...) (failures++, say("FAIL: " __VA_ARGS__))

/* ---- options ---- */

static const char* image_path = "/firmware.bin";
static long round_bytes = 65536, small_bytes = 2170, storm_bytes = 16384, cycles = 3;
static const char* storm_kind = "both";

static void parse(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        char* eq = strchr(argv[i], '=');
        if (strncmp(argv[i], "--", 2) != 0 || !eq) {
            FAIL("bad option %s", argv[i]);
            continue;
        }
        *eq = 0;
        const char* name = argv[i] + 2;
        const char* value = eq + 1;
        if (!strcmp(name, "image")) image_path = value;
        else if (!strcmp(name, "bytes")) round_bytes = atol(value);
        else if (!strcmp(name, "small-bytes")) small_bytes = atol(value);
        else if (!strcmp(name, "storm-bytes")) storm_bytes = atol(value);
        else if (!strcmp(name, "cycles")) cycles = atol(value);
        else if (!strcmp(name, "storm")) storm_kind = value;
        else FAIL("unknown option %s", name);
    }
}

/* ---- sysfs and device nodes ---- */

static int read_text(const char* path, char* out, size_t size)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, out, size - 1);
    close(fd);
    if (n < 0)
        return -1;
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' '))
        n--;
    out[n] = 0;
    return 0;
}

static int write_text(const char* path, const char* text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return -1;
    int ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
    close(fd);
    return ok ? 0 : -1;
}

struct usb_device {
    char name[256]; /* e.g. 1-1 */
    int bus, dev;
};

static int find_device(unsigned vendor, unsigned product, struct usb_device* found)
{
    DIR* d = opendir("/sys/bus/usb/devices");
    if (!d)
        return 0;
    struct dirent* e;
    int ok = 0;
    while (!ok && (e = readdir(d))) {
        if (e->d_name[0] == '.' || strchr(e->d_name, ':'))
            continue;
        char path[320], text[32];
        unsigned v = 0, p = 0;
        snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/idVendor", e->d_name);
        if (read_text(path, text, sizeof text)) continue;
        v = strtoul(text, NULL, 16);
        snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/idProduct", e->d_name);
        if (read_text(path, text, sizeof text)) continue;
        p = strtoul(text, NULL, 16);
        if (v != vendor || p != product)
            continue;
        snprintf(found->name, sizeof found->name, "%s", e->d_name);
        snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/busnum", e->d_name);
        read_text(path, text, sizeof text);
        found->bus = atoi(text);
        snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/devnum", e->d_name);
        read_text(path, text, sizeof text);
        found->dev = atoi(text);
        ok = 1;
    }
    closedir(d);
    return ok;
}

/* Wait up to `seconds` for the device to be there (present) or gone; true when it came to be. */
static int wait_device(unsigned vendor, unsigned product, int present, double seconds, struct usb_device* found)
{
    struct usb_device scratch;
    double end = now() + seconds;
    while (now() < end) {
        if (find_device(vendor, product, found ? found : &scratch) == present)
            return 1;
        pause_ms(2);
    }
    return 0;
}

static int wait_openable(const char* path, double seconds)
{
    double end = now() + seconds;
    while (now() < end) {
        int fd = open(path, O_RDWR);
        if (fd >= 0)
            return fd;
        pause_ms(2);
    }
    return -1;
}

static int open_usbfs(const struct usb_device* d)
{
    char path[64];
    snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", d->bus, d->dev);
    return wait_openable(path, 5);
}

static void driver_of(const char* path, char* out, size_t size)
{
    char link[256];
    ssize_t n = readlink(path, link, sizeof link - 1);
    out[0] = 0;
    if (n <= 0)
        return;
    link[n] = 0;
    const char* base = strrchr(link, '/');
    snprintf(out, size, "%s", base ? base + 1 : link);
}

/* ---- usbfs control requests ---- */

static int control(int fd, uint8_t type, uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length)
{
    struct usbdevfs_ctrltransfer c = {type, request, value, index, length, CONTROL_TIMEOUT_MS, data};
    return ioctl(fd, USBDEVFS_CONTROL, &c);
}

/* String descriptor `index` as text (the low bytes of its code units); its length or -1. */
static int get_string(int fd, int index, char* out, size_t size)
{
    uint8_t d[255];
    int n = control(fd, 0x80, 0x06, 0x0300 | index, 0x0409, d, sizeof d);
    if (n < 2 || d[1] != 0x03)
        return -1;
    size_t chars = 0;
    for (int i = 2; i + 1 < n && chars + 1 < size; i += 2)
        out[chars++] = (char)d[i];
    out[chars] = 0;
    return (int)chars;
}

static uint8_t image[65536];
static size_t image_length;

static int load_image(void)
{
    int fd = open(image_path, O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, image, sizeof image);
    close(fd);
    if (n <= 0 || n > DOWNLOAD_BLOCK)
        return -1;
    image_length = (size_t)n;
    return 0;
}

/* ---- the blank board ---- */

static void provision(void)
{
    struct usb_device blank;
    if (!wait_device(BLANK_VENDOR, BLANK_PRODUCT, 1, 60, &blank)) {
        FAIL("no blank board (%04x:%04x) in 60 s", BLANK_VENDOR, BLANK_PRODUCT);
        return;
    }
    say("blank board %04x:%04x as usb %s", BLANK_VENDOR, BLANK_PRODUCT, blank.name);
    printf("figure: blank board seen %.3f s after the guest's boot\n", now() - t_start);
    int fd = open_usbfs(&blank);
    if (fd < 0) {
        FAIL("cannot open the blank board's usbfs node: %s", strerror(errno));
        return;
    }
    char manufacturer[128], product[128];
    if (get_string(fd, 1, manufacturer, sizeof manufacturer) < 0 || get_string(fd, 2, product, sizeof product) < 0) {
        FAIL("strings 1 and 2 of the blank board cannot be read: %s", strerror(errno));
        close(fd);
        return;
    }
    say("blank board strings: \"%s\" \"%s\"", manufacturer, product);
    if (!strcmp(manufacturer, "Cypress") && !strcmp(product, "XXXX"))
        FAIL("the blank board claims to run the bridge");
    static uint8_t block[DOWNLOAD_BLOCK];
    memcpy(block, image, image_length);
    uint8_t hold = 1, run = 0;
    double t0 = now();
    if (control(fd, 0x40, FIRMWARE_LOAD, CPUCS, 0, &hold, 1) != 1)
        FAIL("halt (CPUCS=1) failed: %s", strerror(errno));
    else if (control(fd, 0x40, FIRMWARE_LOAD, 0x0000, 0, block, DOWNLOAD_BLOCK) != DOWNLOAD_BLOCK)
        FAIL("the %d-byte download failed: %s", DOWNLOAD_BLOCK, strerror(errno));
    else if (control(fd, 0x40, FIRMWARE_LOAD, CPUCS, 0, &run, 1) != 1)
        FAIL("release (CPUCS=0) failed: %s", strerror(errno));
    double t_release = now();
    close(fd);
    printf("figure: download of %zu-byte image in a %d-byte block, halt to release: %.1f ms\n", image_length,
           DOWNLOAD_BLOCK, (t_release - t0) * 1e3);
    if (!wait_device(BLANK_VENDOR, BLANK_PRODUCT, 0, 10, NULL))
        FAIL("the blank board did not leave the bus");
    printf("figure: blank board gone %.1f ms after the release\n", (now() - t_release) * 1e3);
    struct usb_device bridge;
    if (!wait_device(BRIDGE_VENDOR, BRIDGE_PRODUCT, 1, 60, &bridge)) {
        FAIL("no bridge (%04x:%04x) 60 s after the release", BRIDGE_VENDOR, BRIDGE_PRODUCT);
        return;
    }
    printf("figure: bridge %04x:%04x enumerated %.3f s after the release\n", BRIDGE_VENDOR, BRIDGE_PRODUCT,
           now() - t_release);
    int h = wait_openable(HIDRAW, 30);
    if (h < 0) {
        FAIL("no %s", HIDRAW);
        return;
    }
    close(h);
    printf("figure: %s there %.3f s after the release\n", HIDRAW, now() - t_release);
}

/* ---- descriptors and the feature report ---- */

static struct usb_device bridge;

static void check_binding(void)
{
    char path[320], driver[256];
    snprintf(path, sizeof path, "/sys/bus/usb/devices/%s:1.0/driver", bridge.name);
    driver_of(path, driver, sizeof driver);
    if (strcmp(driver, "usbhid"))
        FAIL("interface %s:1.0 bound to \"%s\", not usbhid", bridge.name, driver);
    driver_of("/sys/class/hidraw/hidraw0/device/driver", driver, sizeof driver);
    if (strcmp(driver, "hid-generic"))
        FAIL("hidraw0's device bound to \"%s\", not hid-generic", driver);
    else
        say("interface bound to usbhid, hidraw0 to hid-generic");
}

static void check_descriptors(void)
{
    int h = open(HIDRAW, O_RDWR);
    int size = 0;
    struct hidraw_report_descriptor rd;
    if (h < 0 || ioctl(h, HIDIOCGRDESCSIZE, &size) < 0) {
        FAIL("HIDIOCGRDESCSIZE failed");
        return;
    }
    rd.size = (unsigned)size;
    if (ioctl(h, HIDIOCGRDESC, &rd) < 0)
        FAIL("HIDIOCGRDESC failed");
    close(h);
    if (size != 36)
        FAIL("report descriptor of %d bytes, not 36", size);
    else if (!memmem(image, image_length, rd.value, (size_t)size))
        FAIL("the report descriptor is not the firmware's");
    else
        say("report descriptor: 36 bytes, the firmware's");

    int fd = open_usbfs(&bridge);
    uint8_t c[255];
    int n = fd < 0 ? -1 : control(fd, 0x80, 0x06, 0x0200, 0, c, sizeof c);
    if (fd >= 0)
        close(fd);
    if (n < 9) {
        FAIL("the configuration cannot be read through usbfs");
        return;
    }
    int total = c[2] | c[3] << 8;
    if (n != total)
        FAIL("configuration read: %d bytes, wTotalLength %d", n, total);
    /* The block holds configuration, interface, HID and endpoint descriptors only. */
    int at = 0, endpoints = 0, hid_report_length = -1;
    while (at + 2 <= n) {
        uint8_t length = c[at], type = c[at + 1];
        if (length < 2 || at + length > n || (type != 0x02 && type != 0x04 && type != 0x21 && type != 0x05)) {
            FAIL("configuration: no descriptor at offset %d (length %u, type 0x%02x)", at, length, type);
            break;
        }
        if (type == 0x21 && length >= 9)
            hid_report_length = c[at + 7] | c[at + 8] << 8;
        if (type == 0x05)
            endpoints++;
        at += length;
    }
    if (at == n)
        say("configuration: %d bytes, configuration, interface, HID and %d endpoint descriptors", n, endpoints);
    if (endpoints != 2 || hid_report_length != 36)
        FAIL("configuration: %d endpoints, report descriptor length %d", endpoints, hid_report_length);
    if (!memmem(image, image_length, c, (size_t)n))
        FAIL("the configuration read is not the firmware's");
}

static int set_feature(int h, const uint8_t report[FEATURE_SIZE])
{
    uint8_t b[1 + FEATURE_SIZE] = {0};
    memcpy(b + 1, report, FEATURE_SIZE);
    return ioctl(h, HIDIOCSFEATURE(sizeof b), b) == (int)sizeof b ? 0 : -1;
}

static int get_feature(int h, uint8_t report[FEATURE_SIZE])
{
    uint8_t b[1 + FEATURE_SIZE] = {0};
    int n = ioctl(h, HIDIOCGFEATURE(sizeof b), b);
    memcpy(report, b + 1, FEATURE_SIZE);
    return n == (int)sizeof b ? 0 : -1;
}

static void check_feature(void)
{
    static const uint8_t codes[] = {0x01, 0x04, 0x09, 0x12, 0x25, 0x4B, 0x70, 0x96, 0xE1};
    int h = open(HIDRAW, O_RDWR);
    int good = 0;
    for (size_t i = 0; i < sizeof codes; i++) {
        uint8_t set[FEATURE_SIZE] = {(uint8_t)(0xA0 + i), codes[i], (uint8_t)(0x10 + i), (uint8_t)(0x20 + i),
                                     (uint8_t)(0x30 + i)};
        uint8_t got[FEATURE_SIZE] = {0};
        if (set_feature(h, set) || get_feature(h, got))
            FAIL("feature report with speed code 0x%02x: %s", codes[i], strerror(errno));
        else if (memcmp(set, got, FEATURE_SIZE))
            FAIL("feature report with speed code 0x%02x read back as %02x %02x %02x %02x %02x", codes[i], got[0],
                 got[1], got[2], got[3], got[4]);
        else
            good++;
    }
    close(h);
    say("feature report set and read back for %d of %zu speed codes", good, sizeof codes);
}

/* ---- data through hidraw and the loopback plug ---- */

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

/* Send `bytes` through OUT reports while reading them back from IN reports;
 * false when any is lost or out of place. */
static int data_round(const char* name, uint8_t code, unsigned bps, long bytes)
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

/* ---- a new configuration, a reset ---- */

static void new_configuration(int cycle)
{
    char path[320];
    snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/bConfigurationValue", bridge.name);
    double t0 = now();
    if (write_text(path, "0") || write_text(path, "1")) {
        FAIL("configuration 0 then 1 through %s: %s", path, strerror(errno));
        return;
    }
    int h = wait_openable(HIDRAW, 30);
    if (h < 0) {
        FAIL("no %s after the new configuration", HIDRAW);
        return;
    }
    close(h);
    say("configuration 0 then 1 (%d): %s back in %.1f ms", cycle, HIDRAW, (now() - t0) * 1e3);
    char name[64];
    snprintf(name, sizeof name, "after new configuration %d", cycle);
    data_round(name, CODE_57600, 57600, small_bytes);
}

static void port_reset(int cycle)
{
    int fd = open_usbfs(&bridge);
    double t0 = now();
    if (fd < 0 || ioctl(fd, USBDEVFS_RESET, 0) < 0) {
        FAIL("USBDEVFS_RESET: %s", strerror(errno));
        if (fd >= 0)
            close(fd);
        return;
    }
    close(fd);
    int h = wait_openable(HIDRAW, 30);
    if (h < 0) {
        FAIL("no %s after the reset", HIDRAW);
        return;
    }
    close(h);
    if (!wait_device(BRIDGE_VENDOR, BRIDGE_PRODUCT, 1, 5, &bridge))
        FAIL("the bridge is gone after the reset");
    say("port reset (%d): device back in %.1f ms", cycle, (now() - t0) * 1e3);
    char name[64];
    snprintf(name, sizeof name, "after reset %d", cycle);
    data_round(name, CODE_57600, 57600, small_bytes);
}

/* ---- a control request storm under data ---- */

static volatile int storm_on;

static void* storm(void* arg)
{
    long* requests = arg;
    int fd = open_usbfs(&bridge);
    int h = open(HIDRAW, O_RDWR);
    while (storm_on) {
        char text[128];
        uint8_t f[FEATURE_SIZE];
        int strings = strcmp(storm_kind, "feature") != 0, feature = strcmp(storm_kind, "strings") != 0;
        if ((strings && get_string(fd, 1 + (int)(*requests % 2), text, sizeof text) < 0) ||
            (feature && get_feature(h, f))) {
            FAIL("control request %ld of the storm failed: %s", *requests, strerror(errno));
            break;
        }
        if (feature && f[1] != CODE_57600)
            FAIL("the storm read speed code 0x%02x", f[1]);
        *requests += strings + feature;
    }
    close(fd);
    close(h);
    return NULL;
}

static void control_storm(void)
{
    long requests = 0;
    pthread_t t;
    storm_on = 1;
    double t0 = now();
    pthread_create(&t, NULL, storm, &requests);
    data_round("57600 bps under a control request storm", CODE_57600, 57600, storm_bytes);
    storm_on = 0;
    pthread_join(t, NULL);
    printf("figure: control request storm (%s): %ld requests in %.2f s\n", storm_kind, requests, now() - t0);
}

/* ---- the kernel's log ---- */

static int about_the_device(const char* text)
{
    char lower[512];
    size_t i = 0;
    for (; text[i] && i + 1 < sizeof lower; i++)
        lower[i] = (char)tolower((unsigned char)text[i]);
    lower[i] = 0;
    return strstr(lower, "usb") || strstr(lower, "hid");
}

static int enumeration_line(const char* text)
{
    if (!strncmp(text, "usb usb", 7))
        return 0; /* vhci's own root hubs */
    static const char* marks[] = {"new full-speed USB device", "New USB device", "Product:", "Manufacturer:",
                                  "USB disconnect", "hid-generic", "reset full-speed", "vhci_hcd.0: pdev"};
    for (size_t i = 0; i < sizeof marks / sizeof *marks; i++)
        if (strstr(text, marks[i]))
            return 1;
    return 0;
}

static void check_kernel_log(void)
{
    int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        FAIL("no /dev/kmsg");
        return;
    }
    char record[8192];
    int attached = 0, complaints = 0, lines = 0;
    ssize_t n;
    while ((n = read(fd, record, sizeof record - 1)) > 0 || (n < 0 && errno == EPIPE)) {
        if (n <= 0)
            continue;
        record[n] = 0;
        char* semicolon = strchr(record, ';');
        if (!semicolon)
            continue;
        char* text = semicolon + 1;
        char* newline = strchr(text, '\n');
        if (newline)
            *newline = 0;
        int level = atoi(record) & 7;
        unsigned long long usec = 0;
        sscanf(record, "%*d,%*u,%llu", &usec);
        if (strstr(text, "new full-speed USB device"))
            attached = 1;
        if (enumeration_line(text)) {
            printf("kernel: [%10.6f] %s\n", usec / 1e6, text);
            lines++;
        }
        if (attached && level <= 5 && about_the_device(text) && !strstr(text, "vhci_device speed not set")) {
            FAIL("kernel (level %d): %s", level, text);
            complaints++;
        }
    }
    close(fd);
    if (!attached)
        FAIL("the kernel's log has no device attached");
    say("kernel log: %d enumeration lines, %d complaints about the device", lines, complaints);
}

int main(int argc, char** argv)
{
    struct timespec up;
    clock_gettime(CLOCK_BOOTTIME, &up);
    t_start = now() - (up.tv_sec + up.tv_nsec / 1e9);
    parse(argc, argv);
    if (load_image()) {
        FAIL("cannot read the firmware image %s", image_path);
        return 1;
    }
    provision();
    if (failures || !wait_device(BRIDGE_VENDOR, BRIDGE_PRODUCT, 1, 1, &bridge)) {
        check_kernel_log();
        return 1;
    }
    check_binding();
    check_descriptors();
    check_feature();
    data_round("9600 bps", CODE_9600, 9600, round_bytes);
    data_round("57600 bps", CODE_57600, 57600, round_bytes);
    for (int i = 1; i <= cycles; i++)
        new_configuration(i);
    for (int i = 1; i <= cycles; i++)
        port_reset(i);
    control_storm();
    check_kernel_log();
    say("%d failed checks", failures);
    return failures ? 1 : 0;
}
