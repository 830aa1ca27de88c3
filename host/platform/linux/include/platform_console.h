// The layer's console and exit calls that the host's printf, putchar,
// fflush(stdout) and exit become (host_console_routing.h): output goes to
// the World's console (captured bytes in a test, the terminal otherwise) and
// exit goes to the World, which in a test throws platform::process_exit
// instead of ending the test process.
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

int platform_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int platform_putchar(int c);
int platform_fflush(FILE* stream);
__attribute__((noreturn)) void platform_exit(int status);

#ifdef __cplusplus
}
#endif
