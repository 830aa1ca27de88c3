#include "typed_keys.h"

#include <conio.h>

// Room for far more keys than a paste into a console holds; past it the
// newest are dropped.
constexpr int kept_keys_capacity = 4096;

static int kept_keys[kept_keys_capacity];
static int kept_first;
static int kept_count;

static void keep_key(int key)
{
    if (kept_count == kept_keys_capacity)
        return;
    kept_keys[(kept_first + kept_count) % kept_keys_capacity] = key;
    kept_count++;
}

bool is_two_byte_key_prefix(int key)
{
    return (key & 0xFF) == 0 || (key & 0xFF) == 0xE0;
}

void typed_keys_clear()
{
    kept_first = 0;
    kept_count = 0;
}

bool typed_keys_take_waiting()
{
    bool esc = false;
    while (_kbhit()) {
        int key = _getch();
        keep_key(key);
        if (is_two_byte_key_prefix(key))
            keep_key(_getch());
        else if ((key & 0xFF) == 27)
            esc = true;
    }
    return esc;
}

bool typed_key_waiting()
{
    return kept_count > 0 || _kbhit();
}

int typed_key_next()
{
    if (kept_count == 0)
        return _getch();
    int key = kept_keys[kept_first];
    kept_first = (kept_first + 1) % kept_keys_capacity;
    kept_count--;
    return key;
}
