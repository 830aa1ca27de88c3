/* What the guest's checks share: time and the verdict lines, the device's
 * nodes in sysfs and devtmpfs, usbfs control requests and the feature report
 * through hidraw. A failed check is a line starting "FAIL:" and counts in
 * `failures`. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define REPORT_SIZE 64
#define REPORT_DATA 62
#define FEATURE_SIZE 5
#define CONTROL_TIMEOUT_MS 5000
#define HIDRAW "/dev/hidraw0"

extern int failures;
extern double t_start; /* the guest's boot, on the monotonic clock */

double now(void);
void pause_ms(int ms);
/* One line on the console, stamped with the time since boot. */
void say(const char* format, ...);
#define FAIL(...) (failures++, say("FAIL: " __VA_ARGS__))

struct usb_device {
    char name[256]; /* e.g. 1-1 */
    int bus, dev;
};

/* A sysfs attribute's text without its line end; 0 or -1. */
int read_text(const char* path, char* out, size_t size);
int write_text(const char* path, const char* text);
int find_device(unsigned vendor, unsigned product, struct usb_device* found);
/* Wait up to `seconds` for the device to be there (present) or gone; true when it came to be. */
int wait_device(unsigned vendor, unsigned product, int present, double seconds, struct usb_device* found);
/* The node opened read-write once it can be, or -1 after `seconds`. */
int wait_openable(const char* path, double seconds);
int open_usbfs(const struct usb_device* d);
/* The name of the driver bound where the sysfs link `path` points. */
void driver_of(const char* path, char* out, size_t size);
/* USBDEVFS_CONTROL: the bytes moved, or -1. */
int control(int fd, uint8_t type, uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length);
/* String descriptor `index` as text (the low bytes of its code units); its length or -1. */
int get_string(int fd, int index, char* out, size_t size);
/* Strings 1 and 2 of a blank board into manufacturer and product (each
 * `size` bytes; empty where the board has none, as the chip's default device
 * stalls every string request), and the line "blank board strings: ..."
 * naming them, or "none". */
void say_blank_board_strings(int fd, char* manufacturer, char* product, size_t size);
/* The feature report (no report ID) through HIDIOCSFEATURE / HIDIOCGFEATURE; 0 or -1. */
int set_feature(int h, const uint8_t report[FEATURE_SIZE]);
int get_feature(int h, uint8_t report[FEATURE_SIZE]);
