// Routes the host's console output and its exit through the World.
//
// The host's sources call printf, putchar, fflush(stdout) and exit as on
// Windows. Included from our windows.h and conio.h, this header first pulls
// in the C library's own declarations and then renames those four calls to
// the layer's: output goes to the World's console (captured bytes in a test,
// the terminal otherwise) and exit goes to the World, which in a test throws
// platform::process_exit instead of ending the test process. Only sources
// that include windows.h or conio.h are affected; sprintf and the string
// functions stay the C library's.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#ifdef __cplusplus
#include <cstdio>
#include <cstdlib>
#endif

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

#define printf platform_printf
#define putchar platform_putchar
#define fflush platform_fflush
#define exit platform_exit
