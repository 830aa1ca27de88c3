// Keys read from the console before the line editor asked for them.
//
// While a line is sent, com_put_string looks at the keyboard after each byte
// for ESC. Every key it reads there (both bytes of a two-byte function or
// cursor key together) is kept here, in order, and the line editor takes the
// kept keys before it reads the console again: typed-ahead or pasted text
// becomes the lines that follow, and an ESC that cut a send also ends the
// terminal at the editor.
#pragma once

// The console gives a function or cursor key as two bytes: 0 or 0xE0 (on
// the key's low 8 bits), then its code.
bool is_two_byte_key_prefix(int key);
// Forget the kept keys (a terminal starts with none).
void typed_keys_clear();
// Read every key waiting at the console into the kept keys; true when one of
// them was ESC (27 on its low 8 bits, not the second byte of a two-byte key).
bool typed_keys_take_waiting();
// A kept key, or a key waiting at the console.
bool typed_key_waiting();
// The next key: the oldest kept one, or else the console's (_getch, which
// waits for it).
int typed_key_next();
