// The real terminal as the World's console and keyboard (the program's own
// process, not tests).
//
// TerminalKeyboard puts a terminal on standard input into raw mode (no echo,
// no line editing, Enter as 13; Ctrl-C still interrupts) and restores the
// settings it found when it is destroyed, at exit, on SIGINT, SIGTERM,
// SIGHUP and SIGQUIT, and while the program is stopped by Ctrl-Z. Its bytes
// become the codes a Windows console gives: cursor and editing keys 0xE0
// then a scan code, F1-F10 0 then a code, F11/F12 0xE0 then a code,
// Backspace 8, Ctrl-@ (a NUL) 0 then 3; a lone ESC gives 27 once no further
// byte of a sequence has come for key_sequence_timeout. When standard input
// is not a terminal its bytes are taken as keys as they are, LF as Enter
// (13) and NUL as Ctrl-@. At the input's end a key is always waiting and
// _getch gives -1, as the runtime does with no console to read. Typed text
// is converted from the terminal's charset to code page 932, and printed
// text back (console_charset.h), as the program's console is a CP932 one; a
// typed character whose lead byte is 0xE0 gives it with
// typed_character_mark, since this console knows it is no cursor key.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console_charset.h"
#include "world.h"

namespace platform {

// Keys decoded from terminal input, and how many bytes they took.
struct DecodedKeys {
    std::vector<int> keys;
    size_t consumed = 0;
};

// Set above the low 8 bits of a typed character's lead byte 0xE0, which a
// Windows console gives like a cursor key's prefix; the host's line editor
// reads it (its own constant in host/serial/typed_keys.h, which the
// terminal's tests hold equal to this one).
constexpr int typed_character_mark = 0x100;

// Decode terminal bytes into console key codes. When more_may_come, an
// escape sequence cut off at the end is left unconsumed to wait for the
// rest; otherwise it counts as ESC and the bytes after it as plain keys.
DecodedKeys decode_terminal_keys(std::string_view bytes, bool more_may_come);

// The bytes of a standard input that is not a terminal as console key codes.
std::vector<int> decode_piped_keys(std::string_view bytes);

constexpr std::chrono::milliseconds key_sequence_timeout{40};

class TerminalKeyboard : public Keyboard {
public:
    explicit TerminalKeyboard(int fd = 0);
    ~TerminalKeyboard() override;
    bool key_waiting() override;
    int read_key() override;
    bool exhausted() const override;

private:
    void take_input();
    int fd_;
    bool terminal_;
    bool at_end_ = false;
    Recoder typed_text_{"CP932", terminal_charset()};
    std::string pending_;
    std::chrono::steady_clock::time_point last_input_;
    std::deque<int> keys_;
};

// Writes to standard output as it comes, unbuffered like a Windows console,
// in the terminal's charset.
class TerminalConsole : public Console {
public:
    void write(const char* bytes, size_t count) override;

private:
    Recoder shown_text_{terminal_charset(), "CP932"};
};

}  // namespace platform
