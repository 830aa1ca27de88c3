#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "guest_common.h"

int failures;
double t_start;

double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void pause_ms(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

void say(const char* format, ...)
{
    va_list a;
    va_start(a, format);
    printf("[%7.3f] ", now() - t_start);
    vprintf(format, a);
    printf("\n");
    fflush(stdout);
    va_end(a);
}

/* ---- sysfs and device nodes ---- */

int read_text(const char* path, char* out, size_t size)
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

int write_text(const char* path, const char* text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return -1;
    int ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
    close(fd);
    return ok ? 0 : -1;
}


int find_device(unsigned vendor, unsigned product, struct usb_device* found)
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
int wait_device(unsigned vendor, unsigned product, int present, double seconds, struct usb_device* found)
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

int wait_openable(const char* path, double seconds)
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

int open_usbfs(const struct usb_device* d)
{
    char path[64];
    snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", d->bus, d->dev);
    return wait_openable(path, 5);
}

void driver_of(const char* path, char* out, size_t size)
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

int control(int fd, uint8_t type, uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length)
{
    struct usbdevfs_ctrltransfer c = {type, request, value, index, length, CONTROL_TIMEOUT_MS, data};
    return ioctl(fd, USBDEVFS_CONTROL, &c);
}

/* String descriptor `index` as text (the low bytes of its code units); its length or -1. */
int get_string(int fd, int index, char* out, size_t size)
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

void say_blank_board_strings(int fd, char* manufacturer, char* product, size_t size)
{
    int has_manufacturer = get_string(fd, 1, manufacturer, size) >= 0;
    int has_product = get_string(fd, 2, product, size) >= 0;
    if (!has_manufacturer)
        manufacturer[0] = 0;
    if (!has_product)
        product[0] = 0;
    if (!has_manufacturer && !has_product)
        say("blank board strings: none");
    else
        say("blank board strings: \"%s\" \"%s\"", manufacturer, product);
}

int set_feature(int h, const uint8_t report[FEATURE_SIZE])
{
    uint8_t b[1 + FEATURE_SIZE] = {0};
    memcpy(b + 1, report, FEATURE_SIZE);
    return ioctl(h, HIDIOCSFEATURE(sizeof b), b) == (int)sizeof b ? 0 : -1;
}

int get_feature(int h, uint8_t report[FEATURE_SIZE])
{
    uint8_t b[1 + FEATURE_SIZE] = {0};
    int n = ioctl(h, HIDIOCGFEATURE(sizeof b), b);
    memcpy(report, b + 1, FEATURE_SIZE);
    return n == (int)sizeof b ? 0 : -1;
}
