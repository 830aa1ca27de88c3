// Keys read from the console, whole, and those read before the line editor
// asked for them.
//
// The console gives most keys as one byte from _getch, but two for a
// function or cursor key (0 or 0xE0, then its code) and two for a
// double-byte character of code page 932 (its lead byte, then its trail
// byte), both ready at once. A key is always read here with both its bytes,
// and a first byte whose second is not there stands alone, so that no first
// byte is ever left to swallow a later key.
//
// While a line is sent, com_put_string looks at the keyboard after each byte
// for ESC. The keys it reads there are kept here, in order, and the line
// editor takes the kept keys before it reads the console again: typed-ahead
// or pasted text becomes the lines that follow. The ESC that cuts a send is
// used up by the cut. Once the ring is full no more keys are read: the rest
// wait in the console's own input, and nothing typed is lost.
#pragma once

// A key as the console gave it: its first value from _getch (compared on
// its low 8 bits) and, for a two-byte key, its second.
struct TypedKey {
    int first;
    int second = no_second;
    static constexpr int no_second = -2;
    bool has_second() const { return second != no_second; }
};

// _getch's answer once the console has no input left (the Linux build's
// console on a pipe that has ended): the terminal ends as on ESC.
constexpr int console_ended = -1;

// A console that knows the byte 0xE0 it gives is the lead byte of a typed
// character, not a cursor key's prefix, says so in the bits above its low
// 8 (the Linux build's console does). A Windows console cannot: the second
// byte then decides (is_function_or_cursor_key).
constexpr int typed_character_mark = 0x100;

// The lead bytes of code page 932's double-byte characters: 0x81-0x9F and
// 0xE0-0xFC.
bool is_double_byte_lead(int byte);
// A function or cursor key, which means nothing to a line: first byte 0
// (with its code, or alone); or
// 0xE0 without typed_character_mark and a second byte that is the code of a
// cursor, editing, F11 or F12 key (in any of their Shift, Ctrl and Alt
// forms) or no trail byte of a character. Any other 0xE0 pair is a kanji.
bool is_function_or_cursor_key(const TypedKey& key);

// Forget the kept keys and an ended console (a terminal starts with none).
void typed_keys_clear();
// Read the keys waiting at the console into the ring, while it has room;
// true when one of them was ESC (27 on its low 8 bits), which is not kept
// and stops the reading.
bool typed_keys_take_waiting();
// A kept key, or a key waiting at the console, or the console's end.
bool typed_key_waiting();
// The next key: the oldest kept one, or else the console's (_getch, which
// waits for it); console_ended as first once the console has ended.
TypedKey typed_key_next();
