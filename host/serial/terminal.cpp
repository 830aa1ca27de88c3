#include "terminal.h"

#include <conio.h>
#include <stdio.h>

#include "com_port.h"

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
// line is zero-terminated; or ESC: false.
static bool edit_line(char* line)
{
    int length = 0;
    for (;;) {
        int key = _getch() & 0xFF;
        if (key == key_esc)
            return false;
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

    char line[line_buffer_bytes];
    for (;;) {
        if (com_rx_count() != 0) {
            show_received_byte(com_get_byte());
        } else if (_kbhit()) {
            if (!edit_line(line)) {
                com_close();
                return 0;
            }
            com_put_string(line);
            com_put_byte(13);
        }
    }
}
