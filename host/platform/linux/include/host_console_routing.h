// Force-included into the host program's own sources only (and the test of
// the routing): their printf, putchar, fflush and exit, written as on
// Windows, become the layer's (platform_console.h). The C library's
// declarations come first, so that the renames reach only the calls;
// sprintf and the string functions stay the C library's. Nothing else (the
// layer, the models, board-sim, the tests) sees these macros.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#ifdef __cplusplus
#include <cstdio>
#include <cstdlib>
#endif

#include "platform_console.h"

#define printf platform_printf
#define putchar platform_putchar
#define fflush platform_fflush
#define exit platform_exit
