#include "typed_keys.h"

#include <conio.h>

// Room for far more keys than a line editor meets between two reads; a
// longer paste waits in the console's input.
constexpr int kept_keys_capacity = 4096;

static TypedKey kept_keys[kept_keys_capacity];
static int kept_first;
static int kept_count;
static bool ended;

constexpr int key_esc = 27;

bool is_double_byte_lead(int byte)
{
    byte &= 0xFF;
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

static bool is_trail_byte(int byte)
{
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

// The codes a Windows console gives after 0xE0: the cursor and editing keys
// of the gray block (Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del)
// plain, with Ctrl and with Alt; F11 and F12 in their four forms; Ctrl and
// Alt with the keypad's / and Alt with its Enter.
static bool is_extended_key_code(int code)
{
    switch (code) {
    case 0x47: case 0x48: case 0x49: case 0x4B: case 0x4D:
    case 0x4F: case 0x50: case 0x51: case 0x52: case 0x53:
    case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x84: case 0x8D: case 0x91: case 0x92: case 0x93:
    case 0x97: case 0x98: case 0x99: case 0x9B: case 0x9D:
    case 0x9F: case 0xA0: case 0xA1: case 0xA2: case 0xA3:
    case 0x85: case 0x86: case 0x87: case 0x88:
    case 0x89: case 0x8A: case 0x8B: case 0x8C:
    case 0x95: case 0xA4: case 0xA6:
        return true;
    default:
        return false;
    }
}

bool is_function_or_cursor_key(const TypedKey& key)
{
    int prefix = key.first & 0xFF;
    if (prefix == 0)
        return true;
    if (!key.has_second())
        return false;
    if (prefix != 0xE0 || (key.first & typed_character_mark) != 0)
        return false;
    int code = key.second & 0xFF;
    return is_extended_key_code(code) || !is_trail_byte(code);
}

// One whole key from the console (_getch waits for it): a prefix or a lead
// byte brings its second byte with it, which the console has ready at once.
// A first byte whose second is not there is a key of its own, so that it
// cannot swallow a key typed later. A console that ends between the two
// ends the key too.
static TypedKey read_console_key()
{
    int first = _getch();
    if (first == console_ended) {
        ended = true;
        return {console_ended};
    }
    int byte = first & 0xFF;
    if ((byte != 0 && !is_double_byte_lead(byte)) || !_kbhit())
        return {first};
    int second = _getch();
    if (second == console_ended) {
        ended = true;
        return {console_ended};
    }
    return {first, second};
}

void typed_keys_clear()
{
    kept_first = 0;
    kept_count = 0;
    ended = false;
}

bool typed_keys_take_waiting()
{
    while (!ended && kept_count < kept_keys_capacity && _kbhit()) {
        TypedKey key = read_console_key();
        if (key.first == console_ended)
            break;  // met by the editor after the kept keys
        if ((key.first & 0xFF) == key_esc)
            return true;
        kept_keys[(kept_first + kept_count) % kept_keys_capacity] = key;
        kept_count++;
    }
    return false;
}

bool typed_key_waiting()
{
    return kept_count > 0 || ended || _kbhit();
}

TypedKey typed_key_next()
{
    if (kept_count == 0)
        return ended ? TypedKey{console_ended} : read_console_key();
    TypedKey key = kept_keys[kept_first];
    kept_first = (kept_first + 1) % kept_keys_capacity;
    kept_count--;
    return key;
}
