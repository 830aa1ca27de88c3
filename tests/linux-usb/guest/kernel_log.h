/* The kernel's log, read from /dev/kmsg: the enumeration lines are shown,
 * and every warning, error or notice about USB or HID after the first
 * device attached fails the check, but vhci-hcd's own "speed not set". */
#pragma once

void check_kernel_log(void);
