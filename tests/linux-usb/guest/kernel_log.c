#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "guest_common.h"
#include "kernel_log.h"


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

void check_kernel_log(void)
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
