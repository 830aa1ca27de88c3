/* The guest's checks of the board, as a Linux user meets it: the blank board
 * provisioned through usbfs, the bridge bound by the kernel's HID stack, its
 * descriptors and feature report, data through hidraw and the far end's
 * loopback plug, a new configuration, a port reset, a control request storm
 * under data, and the kernel's log of it all. Each check prints one line;
 * figures are lines starting "figure:"; a failed check starts "FAIL:".
 * A failed check ends the run (after the kernel's log, which tells more):
 * what follows it would only fail after it, more slowly.
 * Options (--name=value): image (the firmware image to download), bytes
 * (the data round at 57600 bps), slow-bytes (the one at 9600 bps: enough
 * to show the line rate and any loss at that speed), small-bytes (the rounds after a
 * new configuration and a reset: 35 OUT reports by default, an odd number,
 * so that the data toggles' parity differs from one cycle to the next and a
 * toggle kept across SET_CONFIGURATION shows in one of any two), storm-bytes,
 * storm (its requests: strings, feature or both), cycles. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "data_round.h"
#include "guest_common.h"
#include "kernel_log.h"

#define BLANK_VENDOR 0x0547
#define BLANK_PRODUCT 0x2131
#define BRIDGE_VENDOR 0x04B4
#define BRIDGE_PRODUCT 0x5502
#define CPUCS 0x7F92
#define FIRMWARE_LOAD 0xA0
#define DOWNLOAD_BLOCK 4096
#define CODE_9600 0x25
#define CODE_57600 0xE1

/* ---- options ---- */

static const char* image_path = "/firmware.bin";
static long round_bytes = 65536, slow_bytes = 8192, small_bytes = 2170, storm_bytes = 16384, cycles = 3;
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
        else if (!strcmp(name, "slow-bytes")) slow_bytes = atol(value);
        else if (!strcmp(name, "small-bytes")) small_bytes = atol(value);
        else if (!strcmp(name, "storm-bytes")) storm_bytes = atol(value);
        else if (!strcmp(name, "cycles")) cycles = atol(value);
        else if (!strcmp(name, "storm")) storm_kind = value;
        else FAIL("unknown option %s", name);
    }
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
    say_blank_board_strings(fd, manufacturer, product, sizeof manufacturer);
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

static int finish(void)
{
    check_kernel_log();
    say("%d failed checks", failures);
    return failures ? 1 : 0;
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
    if (!failures)
        check_descriptors();
    if (!failures)
        check_feature();
    if (!failures)
        data_round("9600 bps", CODE_9600, 9600, slow_bytes);
    if (!failures)
        data_round("57600 bps", CODE_57600, 57600, round_bytes);
    for (int i = 1; i <= cycles && !failures; i++)
        new_configuration(i);
    for (int i = 1; i <= cycles && !failures; i++)
        port_reset(i);
    if (!failures)
        control_storm();
    return finish();
}
