// The console keyboard functions of the Windows C runtime, for the Linux
// build: keys come from the World's keyboard (a test's queue, or the real
// terminal in raw mode), with the codes a Windows console gives (Enter 13,
// Backspace 8, cursor keys 0xE0 then a scan code, F1-F10 0 then a code).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero when a key is waiting.
int _kbhit(void);
// The next key, without echo; waits for one. -1 once the console's input
// has ended (standard input a pipe at its end), while _kbhit says a key waits.
int _getch(void);

#ifdef __cplusplus
}
#endif
