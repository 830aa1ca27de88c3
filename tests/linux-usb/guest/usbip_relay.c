/* The guest's end of the board's USB/IP stream: the virtio port that QEMU
 * connects to the board's server, relayed to vhci-hcd.
 *
 * While nothing is connected on the host's side the port reads POLLHUP.
 * When it clears, a new socketpair is made, one end given to vhci-hcd
 * through its sysfs attach file (full speed, port 0), and bytes are copied
 * between the other end and the port. When the host's side closes (the
 * board left the bus), what came before is delivered and the relay's end is
 * closed: vhci-hcd then disconnects the device. The port is non-blocking: a
 * write while the host's side is gone would block for ever. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define PORT_NAME "usbip"
#define PORTS_DIR "/sys/class/virtio-ports"
#define ATTACH_PATH "/sys/devices/platform/vhci_hcd.0/attach"
#define USB_SPEED_FULL 2
#define BUFFER_SIZE 65536

struct buffer {
    unsigned char bytes[BUFFER_SIZE];
    size_t length;
};

static void pause_ms(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* The port's node found by its name: its number depends on the virtio
 * devices before it (9p shares, for one). */
static int open_named_port(void)
{
    DIR* d = opendir(PORTS_DIR);
    struct dirent* e;
    int fd = -1;
    while (d && fd < 0 && (e = readdir(d))) {
        char path[300], name[64] = "";
        snprintf(path, sizeof path, PORTS_DIR "/%s/name", e->d_name);
        FILE* f = fopen(path, "r");
        if (!f)
            continue;
        int named = fgets(name, sizeof name, f) && (name[strcspn(name, "\n")] = 0, !strcmp(name, PORT_NAME));
        fclose(f);
        snprintf(path, sizeof path, "/dev/%s", e->d_name);
        if (named)
            fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    if (d)
        closedir(d);
    return fd;
}

static int open_port(void)
{
    for (int tries = 0; tries < 3000; tries++) {
        int fd = open_named_port();
        if (fd >= 0)
            return fd;
        pause_ms(10);
    }
    fprintf(stderr, "usbip_relay: no virtio port named %s\n", PORT_NAME);
    return -1;
}

/* A socketpair whose one end vhci-hcd takes; the other end, or -1. */
static int attach(unsigned attachment)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return -1;
    char line[64];
    snprintf(line, sizeof line, "0 %d %u %d", pair[1], 0x10000u + attachment + 1, USB_SPEED_FULL);
    int fd = open(ATTACH_PATH, O_WRONLY);
    int ok = fd >= 0 && write(fd, line, strlen(line)) == (ssize_t)strlen(line);
    if (fd >= 0)
        close(fd);
    close(pair[1]);
    if (!ok) {
        fprintf(stderr, "usbip_relay: attach failed: %s\n", strerror(errno));
        close(pair[0]);
        return -1;
    }
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    printf("usbip_relay: attached (%u)\n", attachment + 1);
    fflush(stdout);
    return pair[0];
}

/* Read what `from` holds into `b`; 0 on end of stream or error. */
static int fill(int from, struct buffer* b)
{
    while (b->length < BUFFER_SIZE) {
        ssize_t n = read(from, b->bytes + b->length, BUFFER_SIZE - b->length);
        if (n > 0) {
            b->length += (size_t)n;
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
    return 1;
}

/* Write what `to` takes of `b`; 0 on error. */
static int drain(int to, struct buffer* b)
{
    while (b->length > 0) {
        ssize_t n = write(to, b->bytes, b->length);
        if (n > 0) {
            memmove(b->bytes, b->bytes + n, b->length - (size_t)n);
            b->length -= (size_t)n;
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
    return 1;
}

static struct buffer to_kernel, to_port;

int main(void)
{
    int port = open_port();
    if (port < 0)
        return 1;
    int kernel = -1;
    unsigned attachments = 0;
    for (;;) {
        struct pollfd p[2] = {{port, POLLIN, 0}, {kernel, POLLIN, 0}};
        if (to_port.length)
            p[0].events |= POLLOUT;
        if (to_kernel.length)
            p[1].events |= POLLOUT;
        if (poll(p, kernel >= 0 ? 2 : 1, kernel >= 0 ? -1 : 5) < 0 && errno != EINTR)
            return 1;
        int host_gone = (p[0].revents & POLLHUP) != 0;
        if (kernel < 0) {
            if (!host_gone) {
                to_kernel.length = to_port.length = 0;
                kernel = attach(attachments++);
            } else {
                pause_ms(2);
            }
            continue;
        }
        int port_ok = fill(port, &to_kernel);
        int kernel_ok = drain(kernel, &to_kernel) && fill(kernel, &to_port);
        if (!host_gone)
            drain(port, &to_port);
        if (host_gone || !port_ok) {
            /* Deliver every reply that came before the close, then let go. */
            fcntl(kernel, F_SETFL, 0);
            drain(kernel, &to_kernel);
            close(kernel);
            kernel = -1;
            printf("usbip_relay: detached (%u)\n", attachments);
            fflush(stdout);
            continue;
        }
        if (!kernel_ok) {
            fprintf(stderr, "usbip_relay: vhci-hcd closed the stream\n");
            close(kernel);
            kernel = -1;
            /* The host's side is still there: wait for it to go before attaching again. */
            while (!(poll(p, 1, 100) >= 0 && (p[0].revents & POLLHUP)))
                fill(port, &to_kernel), to_kernel.length = 0;
        }
    }
}
