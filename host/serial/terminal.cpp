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

// Edit one line into line (line_buffer_bytes long) until Enter: true, the
// line is zero-terminated; or ESC: false. Keys come from those kept while
// the last line was sent, then from the console; the port is drained into
// the held bytes while no key is waiting.
static bool edit_line(char* line)
{
    int length = 0;
    for (;;) {
        if (!typed_key_waiting()) {
            held_bytes_take_received();
            continue;
        }
        int key = typed_key_next() & 0xFF;
        if (key == key_esc)
            return false;
        // Function and cursor keys mean nothing to the line: both bytes go.
        if (is_two_byte_key_prefix(key)) {
            typed_key_next();
            continue;
        }
        if (key == key_bs) {
            // Nothing before the first byte to take back or erase.
            if (length > 0) {
                length--;
                printf("%c %c", 8, 8);
            }
            continue;
        }
        // The last place is kept for the CR: further ordinary keys are dropped.
        if (key != key_cr && length == line_buffer_bytes - 1)
            continue;
        line[length] = (char)key;
        length++;
        printf("%c", key);
        fflush(stdout);
        if (key == key_cr) {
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
