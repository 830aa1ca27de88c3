// Wine's console starts reading the terminal only once the program first
// waits on console input, and the host only ever polls _kbhit(): without
// this one wait at start-up it would never see a key under Wine. The wait
// has a zero timeout, so on Windows it returns at once and changes nothing.
// Linked into the Windows build only.
#include <windows.h>

namespace {

const bool console_input_started = (WaitForSingleObject(GetStdHandle(STD_INPUT_HANDLE), 0), true);

}  // namespace
