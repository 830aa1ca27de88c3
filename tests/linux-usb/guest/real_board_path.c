/* The real-board path of the host's Linux build, run in the guest against
 * the kernel's usbfs and hidraw nodes: tazlin-terminal in the usb world
 * gives the blank board the firmware, finds the bridge's COM port once the
 * board is back, and sends a line through the bridge and the loopback plug;
 * a second start finds the port at once; a third sees the board unplugged
 * under it and still ends with ESC. Then bridge-pty --bridge auto
 * serves the bridge on a pty to a termios client: lines at 9600 and 57600
 * bps, a stream both ways, and the board unplugged and plugged in again
 * (the line "guest: unplug the board" asks the runner) while the client
 * keeps the pty open. The console texts are compiled as code page 932, as
 * the host prints them where the terminal has no other charset.
 *
 * With --drivers=none the machine has neither vendor driver
 * (TAZLIN_DRIVERS=none): the terminal loads the blank board through its
 * WinUSB path (usbfs underneath) and runs on the bridge's HID interface
 * (hidraw underneath); then hid_port_bench moves a stream both ways
 * through that HID-direct port at 57600 bps for a figure. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "guest_common.h"
#include "kernel_log.h"
#include "pty_child.h"
#include "serial_client.h"

#define BLANK_VENDOR 0x0547
#define BLANK_PRODUCT 0x2131
#define BRIDGE_VENDOR 0x04B4
#define BRIDGE_PRODUCT 0x5502
#define ESC "\x1b"

static const char banner[] = "<<< QIM (Vornik) Serial-Comm-terminal w/Tazlin >>>\r\n\r\n";
/* The guest has no charset converters (the programs are static) and no
 * locale: the terminal says once that its text passes unconverted. */
static const char no_converter[] =
    "tazlin-terminal: this system cannot convert text between UTF-8 and CP932: the console passes it unconverted\r\n";
static const char downloaded[] = "ファームウェアをPCからEZ-USBボードに転送しました。\r\n";
static const char no_blank_board[] = "EZ-USBボードが見つからないか、既にファーム転送済みです。\r\n";
static const char searching[] = "シリアルポート検索中...\r\n";
static const char port_assigned[] = "割り当てられた通信ポートはCOM3です。\r\n";
static const char port_found[] = "通信ポートはCOM3です。\r\n";
static const char terminal_start[] = "シリアル通信を開始します。通信速度=9600bps (終了はESCキー)\r\n";
static const char using_hid[] = "ブリッジをHIDインターフェースで使用します。\r\n";
static const char terminal_end[] = "シリアル通信を終了しました。\r\n[ 何かキーを押して下さい ]\r\n";

static long stream_bytes = 65536;
/* The full-duplex rounds through bridge-pty at the slow speeds. */
static long bytes_9600 = 4096, bytes_1200 = 600;
static int without_vendor_drivers;

static void parse(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (!strncmp(argv[i], "--bytes=", 8))
            stream_bytes = atol(argv[i] + 8);
        else if (!strncmp(argv[i], "--bytes-9600=", 13))
            bytes_9600 = atol(argv[i] + 13);
        else if (!strncmp(argv[i], "--bytes-1200=", 13))
            bytes_1200 = atol(argv[i] + 13);
        else if (!strcmp(argv[i], "--drivers=none"))
            without_vendor_drivers = 1;
        else
            FAIL("unknown option %s", argv[i]);
    }
}

static void blank_board_strings(void)
{
    struct usb_device blank;
    if (!wait_device(BLANK_VENDOR, BLANK_PRODUCT, 1, 60, &blank)) {
        FAIL("no blank board (%04x:%04x) in 60 s", BLANK_VENDOR, BLANK_PRODUCT);
        return;
    }
    int fd = open_usbfs(&blank);
    char manufacturer[128], product[128];
    if (fd < 0) {
        FAIL("cannot open the blank board's usbfs node");
        return;
    }
    say_blank_board_strings(fd, manufacturer, product, sizeof manufacturer);
    close(fd);
}

/* A line typed at the terminal: its echo (the CR echoed as typed, then the
 * line break), then the same line back from the loopback plug. */
static void terminal_line(struct pty_child* t, const char* line)
{
    char typed[128], expected[256];
    snprintf(typed, sizeof typed, "%s\r", line);
    snprintf(expected, sizeof expected, "%s\r\r\n%s\r\n", line, line);
    double t0 = now();
    if (pty_type(t, typed) || !pty_expect_exact(t, expected, 30))
        FAIL("the typed line \"%s\" did not come back through the bridge", line);
    else
        say("terminal: \"%s\" typed, echoed and back from the loopback plug in %.1f ms", line, (now() - t0) * 1e3);
}

static void terminal_end_with_esc(struct pty_child* t, const char* run)
{
    if (pty_type(t, ESC) || !pty_expect_exact(t, terminal_end, 30))
        FAIL("%s: ESC did not end the terminal", run);
    else if (pty_type(t, " "))
        FAIL("%s: no key press after the end", run);
    int status = pty_wait_exit(t, 30);
    if (status != 0)
        FAIL("%s: tazlin-terminal ended with status %d", run, status);
    else
        say("%s: ESC ended the terminal, exit status 0", run);
}

/* tazlin-terminal in the usb world on a pty; false (and said) when it cannot start. */
static int start_terminal(struct pty_child* t)
{
    static char* const argv[] = {"/bin/tazlin-terminal", NULL};
    static char* const env[] = {"TAZLIN_BOARD=usb", NULL};
    static char* const env_without_vendor_drivers[] = {"TAZLIN_BOARD=usb", "TAZLIN_DRIVERS=none", NULL};
    if (pty_start(t, argv, without_vendor_drivers ? env_without_vendor_drivers : env)) {
        FAIL("cannot start tazlin-terminal on a pty");
        return 0;
    }
    if (!pty_expect_exact(t, no_converter, 30)) {
        FAIL("tazlin-terminal did not say first that its text passes unconverted");
        pty_finish(t);
        return 0;
    }
    return 1;
}

/* The blank board given the firmware, then the bridge's port (port_line
 * says which) found once the board is back. */
static void first_start(const char* run, const char* port_line)
{
    struct pty_child t;
    double t0 = now();
    if (!start_terminal(&t))
        return;
    if (!pty_expect_exact(&t, banner, 30) || !pty_expect_exact(&t, downloaded, 30)) {
        FAIL("%s: no banner and download message", run);
        pty_finish(&t);
        return;
    }
    double t_download = now();
    say("%s: banner and download message, %.3f s after the start", run, t_download - t0);
    if (!wait_device(BLANK_VENDOR, BLANK_PRODUCT, 0, 10, NULL))
        FAIL("%s: the blank board did not leave the bus", run);
    printf("figure: %s: blank board gone %.1f ms after the download message\n", run, (now() - t_download) * 1e3);
    struct usb_device bridge;
    if (!wait_device(BRIDGE_VENDOR, BRIDGE_PRODUCT, 1, 60, &bridge))
        FAIL("%s: no bridge 60 s after the download", run);
    printf("figure: %s: bridge enumerated %.3f s after the download message\n", run, now() - t_download);
    int searches = 0;
    while (pty_skip_if(&t, searching, 30))
        searches++;
    if (!pty_expect_exact(&t, port_line, 30) || !pty_expect_exact(&t, terminal_start, 30)) {
        FAIL("%s: the port was not found", run);
        pty_finish(&t);
        return;
    }
    printf("figure: %s: the port found %.3f s after the download message, %d search lines before\n", run,
           now() - t_download, searches);
    terminal_line(&t, "hello through hidraw, the bridge and back");
    terminal_end_with_esc(&t, run);
    pty_finish(&t);
}

static void second_start(void)
{
    struct pty_child t;
    double t0 = now();
    if (!start_terminal(&t))
        return;
    if (!pty_expect_exact(&t, banner, 30) || !pty_expect_exact(&t, no_blank_board, 30) ||
        !pty_expect_exact(&t, port_found, 30) || !pty_expect_exact(&t, terminal_start, 30)) {
        FAIL("second start: the port was not found at once");
        pty_finish(&t);
        return;
    }
    printf("figure: second start: COM3 found %.3f s after the start, no download\n", now() - t0);
    terminal_line(&t, "second start");
    terminal_end_with_esc(&t, "second start");
    pty_finish(&t);
}

/* True once another program holds the node's lock, as the host's COM port does while open. */
static int wait_held(const char* node, double seconds)
{
    double end = now() + seconds;
    while (now() < end) {
        int fd = open(node, O_RDWR);
        int held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            close(fd);
        if (held)
            return 1;
        pause_ms(10);
    }
    return 0;
}

/* The board unplugged under the terminal and plugged in again: the port it
 * holds stays dead, as a COM port whose device went away does on Windows,
 * a typed line shows only as typed, and ESC still ends the program. */
static void unplugged_under_the_terminal(void)
{
    struct pty_child t;
    if (!start_terminal(&t))
        return;
    if (!pty_expect(&t, terminal_start, 30)) {
        FAIL("third start: no terminal");
        pty_finish(&t);
        return;
    }
    if (!wait_held(HIDRAW, 30)) {
        FAIL("third start: the terminal does not hold %s", HIDRAW);
        pty_finish(&t);
        return;
    }
    double t0 = now();
    say("guest: unplug the board");
    if (!wait_device(BRIDGE_VENDOR, BRIDGE_PRODUCT, 0, 30, NULL) ||
        !wait_device(BRIDGE_VENDOR, BRIDGE_PRODUCT, 1, 60, NULL))
        FAIL("third start: the bridge did not leave and come back");
    /* The dead handle keeps hidraw0's number: the board comes back as hidraw1. */
    int h = wait_openable("/dev/hidraw1", 30);
    if (h < 0)
        FAIL("third start: the bridge did not come back as /dev/hidraw1");
    else
        close(h);
    printf("figure: third start: the bridge unplugged and back in %.3f s\n", now() - t0);
    if (pty_type(&t, "after the unplugging\r") || !pty_expect_exact(&t, "after the unplugging\r\r\n", 30))
        FAIL("third start: the typed line was not shown as typed");
    terminal_end_with_esc(&t, "third start, board unplugged under it");
    pty_finish(&t);
}

/* ---- bridge-pty in front of the bridge's hidraw node ---- */

/* Lines both ways at bps; told_change: bridge-pty is to tell the new speed. */
static void lines_at(int fd, struct pty_child* server, unsigned bps, int told_change, const char* when)
{
    char told[64], line[128];
    if (serial_set_speed(fd, bps))
        FAIL("termios speed %u", bps);
    snprintf(told, sizeof told, "bridge-pty: speed %u bps", bps);
    if (told_change && !pty_expect(server, told, 30))
        FAIL("%s: bridge-pty did not set %u bps", when, bps);
    for (int i = 1; i <= 3; i++) {
        snprintf(line, sizeof line, "line %d at %u bps %s\r\n", i, bps, when);
        if (!serial_line_round(fd, line, 20))
            FAIL("%s: line %d at %u bps did not come back", when, i, bps);
    }
    say("%s: 3 lines both ways at %u bps", when, bps);
}

/* The node named in bridge-pty's next "bridge-pty: bridge NODE" line. */
static int served_node(struct pty_child* server, char* node, size_t size, double seconds)
{
    if (!pty_expect(server, "bridge-pty: bridge /dev/hidraw", seconds) || !pty_expect(server, "\r\n", 5))
        return 0;
    const char* end = server->out + server->seen - 2;
    const char* start = end;
    while (start > server->out && start[-1] != ' ')
        start--;
    snprintf(node, size, "%.*s", (int)(end - start), start);
    return 1;
}

static void real_bridge_server(void)
{
    static char* const argv[] = {"/bin/bridge-pty", "--bridge", "auto", NULL};
    struct pty_child server;
    if (pty_start(&server, argv, NULL)) {
        FAIL("cannot start bridge-pty");
        return;
    }
    char path[64] = "", node[64] = "";
    if (pty_expect(&server, "bridge-pty: COM port ", 30) && pty_read_more(&server, 12, 10))
        sscanf(server.out + server.seen, "%63s", path);
    if (!path[0] || !served_node(&server, node, sizeof node, 30)) {
        FAIL("bridge-pty did not serve a bridge on a pty");
        pty_finish(&server);
        return;
    }
    say("bridge-pty serves %s on %s", node, path);
    int fd = serial_open(path, 9600);
    if (fd < 0) {
        FAIL("cannot open %s", path);
        pty_finish(&server);
        return;
    }
    lines_at(fd, &server, 9600, 0, "bridge-pty"); /* the bridge starts at 9600 bps */
    lines_at(fd, &server, 57600, 1, "bridge-pty");
    if (!serial_duplex_round(fd, "bridge-pty at 57600 bps, full duplex", stream_bytes))
        FAIL("the stream through bridge-pty lost bytes");
    /* Slow lines: a write waits longest for the board to take each report,
     * while the IN reports keep coming. */
    lines_at(fd, &server, 9600, 1, "bridge-pty");
    if (!serial_duplex_round(fd, "bridge-pty at 9600 bps, full duplex", bytes_9600))
        FAIL("the stream through bridge-pty at 9600 bps lost bytes");
    lines_at(fd, &server, 1200, 1, "bridge-pty");
    if (!serial_duplex_round(fd, "bridge-pty at 1200 bps, full duplex", bytes_1200))
        FAIL("the stream through bridge-pty at 1200 bps lost bytes");
    lines_at(fd, &server, 57600, 1, "bridge-pty");

    double t0 = now();
    say("guest: unplug the board");
    char gone[128];
    snprintf(gone, sizeof gone, "bridge-pty: bridge %s gone, waiting for it to come back", node);
    if (!pty_expect(&server, gone, 30))
        FAIL("bridge-pty did not see the board leave");
    printf("figure: bridge-pty saw the board leave %.1f ms after the request\n", (now() - t0) * 1e3);
    if (!served_node(&server, node, sizeof node, 60))
        FAIL("bridge-pty did not serve the board again");
    printf("figure: bridge-pty served the board again (%s) %.3f s after the request\n", node, now() - t0);
    char again[64];
    for (int i = 1; i <= 3; i++) {
        snprintf(again, sizeof again, "line %d after the unplugging\r\n", i);
        if (!serial_line_round(fd, again, 20))
            FAIL("line %d after the unplugging did not come back at 57600 bps", i);
    }
    say("3 lines at 57600 bps on the same pty after the unplugging");
    lines_at(fd, &server, 9600, 1, "after the unplugging");
    close(fd);
    kill(server.pid, SIGTERM);
    int status = pty_wait_exit(&server, 30);
    const char* waited = "bridge-pty: IN reports waiting to be read: ";
    if (pty_expect(&server, waited, 1)) {
        size_t start = server.seen;
        if (pty_expect(&server, "\r\n", 1))
            printf("figure: %s%.*s\n", waited, (int)(server.seen - 2 - start), server.out + start);
    } else {
        FAIL("bridge-pty did not tell the IN reports that waited");
    }
    if (status != 0 || !pty_expect(&server, "bridge-pty: stopped", 1))
        FAIL("bridge-pty ended with status %d", status);
    pty_finish(&server);
}

/* ---- without the vendor drivers ---- */

/* hid_port_bench's stream through the HID-direct port; its lines shown.
 * The rate is told again from the guest's wall clock, start to end of the
 * bench: its own time is the World's clock, which a hidraw write that
 * blocks until its report has gone does not advance. */
static void hid_direct_stream(void)
{
    char bytes[32];
    snprintf(bytes, sizeof bytes, "%ld", stream_bytes);
    char* const argv[] = {"/bin/hid_port_bench", "57600", bytes, NULL};
    static char* const env[] = {"TAZLIN_BOARD=usb", "TAZLIN_DRIVERS=none", NULL};
    struct pty_child t;
    if (pty_start(&t, argv, env)) {
        FAIL("cannot start hid_port_bench");
        return;
    }
    double t0 = now();
    int status = pty_wait_exit(&t, 300);
    double seconds = now() - t0;
    printf("%.*s", (int)t.length, t.out);
    printf("figure: %ld bytes full duplex at 57600 bps through the HID-direct port (hidraw): %.2f s of wall time "
           "from the bench's start to its end, %.0f bytes/s each way, %.1f %% of the line rate\n",
           stream_bytes, seconds, stream_bytes / seconds, 100.0 * stream_bytes / seconds / 5760.0);
    if (status != 0)
        FAIL("the stream through the HID-direct port at 57600 bps: hid_port_bench ended with status %d", status);
    pty_finish(&t);
}

int main(int argc, char** argv)
{
    struct timespec up;
    clock_gettime(CLOCK_BOOTTIME, &up);
    t_start = now() - (up.tv_sec + up.tv_nsec / 1e9);
    parse(argc, argv);
    if (without_vendor_drivers) {
        if (!wait_device(BLANK_VENDOR, BLANK_PRODUCT, 1, 60, NULL))
            FAIL("no blank board (%04x:%04x) in 60 s", BLANK_VENDOR, BLANK_PRODUCT);
        else
            first_start("without vendor drivers", using_hid);
        if (!failures)
            hid_direct_stream();
        check_kernel_log();
        say("%d failed checks", failures);
        return failures ? 1 : 0;
    }
    blank_board_strings();
    if (!failures)
        first_start("first start", port_assigned);
    if (!failures)
        second_start();
    if (!failures)
        unplugged_under_the_terminal();
    if (!failures)
        real_bridge_server();
    check_kernel_log();
    say("%d failed checks", failures);
    return failures ? 1 : 0;
}
