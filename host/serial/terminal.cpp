#include "terminal.h"

#include <stdio.h>

#include "com_port.h"
#include "held_bytes.h"
#include "typed_keys.h"

constexpr int line_buffer_bytes = 80;
constexpr int key_esc = 27;
constexpr int key_bs = 8;
constexpr int key_cr = 13;

// Show one received byte on the console: controls 8 to 12 and bytes from 32
// up as themselves (flushed), CR as a line break, everything else dropped.
static void show_received_byte(int c)
{
    if (c == 13) {
        printf("\n");
    } else if ((c >= 8 && c <= 12) || c >= 32) {
        printf("%c", c);
        fflush(stdout);
    }
}

// The bytes of the last character of the line's first length bytes: 2 for
// a double-byte character of code page 932, else 1 (0 for an empty line).
static int last_character_bytes(const char* line, int length)
{
    int start = 0;
    int bytes = 0;
    while (start < length) {
        bytes = is_double_byte_lead(line[start]) && start + 1 < length ? 2 : 1;
        start += bytes;
    }
    return bytes;
}

// Edit one line into line (line_buffer_bytes long) until Enter: true, the
// line is zero-terminated; or ESC or the console's end: false. Keys come
// from those kept while the last line was sent, then from the console; the
// port is drained into the held bytes while no key is waiting.
static bool edit_line(char* line)
{
    int length = 0;
    for (;;) {
        if (!typed_key_waiting()) {
            held_bytes_take_received();
            continue;
        }
        TypedKey key = typed_key_next();
        if (key.first == console_ended || (key.first & 0xFF) == key_esc)
            return false;
        // Function and cursor keys mean nothing to the line: both bytes go.
        if (is_function_or_cursor_key(key))
            continue;
        if ((key.first & 0xFF) == key_bs) {
            // BS takes back the whole last character: both bytes of a
            // double-byte one, and both its columns on the screen. Nothing
            // before the first byte to take back or erase.
            int bytes = last_character_bytes(line, length);
            length -= bytes;
            if (bytes == 2)
                printf("%c%c  %c%c", 8, 8, 8, 8);
            else if (bytes == 1)
                printf("%c %c", 8, 8);
            continue;
        }
        // The last place is kept for the CR: further characters are
        // dropped, a double-byte one whole when only one place is left.
        int bytes = key.has_second() ? 2 : 1;
        if ((key.first & 0xFF) != key_cr && length + bytes > line_buffer_bytes - 1)
            continue;
        line[length++] = (char)key.first;
        if (key.has_second()) {
            line[length++] = (char)key.second;
            printf("%c%c", key.first & 0xFF, key.second & 0xFF);
        } else {
            printf("%c", key.first & 0xFF);
        }
        fflush(stdout);
        if ((key.first & 0xFF) == key_cr) {
            line[length - 1] = 0;
            putchar('\n');
            return true;
        }
    }
}

int run_terminal(int port)
{
    com_port = port;
    com_speed = 9600;
    printf("シリアル通信を開始します。");
    printf("通信速度=%dbps ", com_speed);
    printf("(終了はESCキー)\n");
    com_open_or_exit();

    typed_keys_clear();
    held_bytes_clear();
    char line[line_buffer_bytes];
    for (;;) {
        if (held_bytes_waiting()) {
            show_received_byte(held_bytes_next());
        } else if (com_rx_count() != 0) {
            show_received_byte(com_get_byte());
        } else if (typed_key_waiting()) {
            if (!edit_line(line)) {
                com_close();
                return 0;
            }
            com_put_string(line);
            com_put_byte(13);
        }
    }
}
