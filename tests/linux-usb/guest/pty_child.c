#define _GNU_SOURCE
#include "pty_child.h"

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "guest_common.h"

int pty_start(struct pty_child* c, char* const argv[], char* const env[])
{
    memset(c, 0, sizeof *c);
    c->out = malloc(PTY_OUTPUT_MAX);
    struct winsize size = {24, 80, 0, 0};
    c->pid = forkpty(&c->fd, NULL, NULL, &size);
    if (c->pid < 0)
        return -1;
    if (c->pid == 0) {
        for (int i = 0; env && env[i]; i++)
            putenv(env[i]);
        execv(argv[0], argv);
        _exit(127);
    }
    return 0;
}

int pty_read_more(struct pty_child* c, size_t more, double seconds)
{
    double end = now() + seconds;
    while (c->length < c->seen + more && c->length < PTY_OUTPUT_MAX) {
        int left = (int)((end - now()) * 1e3);
        if (left <= 0)
            return 0;
        struct pollfd p = {c->fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        ssize_t n = read(c->fd, c->out + c->length, PTY_OUTPUT_MAX - c->length);
        if (n > 0)
            c->length += (size_t)n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return 0; /* EIO: the child closed its side */
    }
    return c->length >= c->seen + more;
}

static int find_after_seen(struct pty_child* c, const char* text)
{
    size_t n = strlen(text);
    char* at = memmem(c->out + c->seen, c->length - c->seen, text, n);
    if (at)
        c->seen = (size_t)(at - c->out) + n;
    return at != NULL;
}

int pty_expect(struct pty_child* c, const char* text, double seconds)
{
    double end = now() + seconds;
    while (!find_after_seen(c, text)) {
        double left = end - now();
        if (left <= 0 || !pty_read_more(c, c->length - c->seen + 1, left))
            return find_after_seen(c, text);
    }
    return 1;
}

static void escaped(const char* label, const char* bytes, size_t n)
{
    char text[1024];
    size_t at = 0;
    for (size_t i = 0; i < n && at + 5 < sizeof text; i++) {
        unsigned char b = (unsigned char)bytes[i];
        at += (size_t)snprintf(text + at, sizeof text - at, b >= 0x20 && b < 0x7F && b != '\\' ? "%c" : "\\x%02x", b);
    }
    text[at] = 0;
    say("  %s \"%s\"", label, text);
}

int pty_expect_exact(struct pty_child* c, const char* text, double seconds)
{
    size_t n = strlen(text);
    pty_read_more(c, n, seconds);
    size_t got = c->length - c->seen < n ? c->length - c->seen : n;
    if (got == n && !memcmp(c->out + c->seen, text, n)) {
        c->seen += n;
        return 1;
    }
    escaped("expected", text, n);
    escaped("printed ", c->out + c->seen, got);
    return 0;
}

int pty_skip_if(struct pty_child* c, const char* text, double seconds)
{
    size_t n = strlen(text);
    if (!pty_read_more(c, n, seconds) || memcmp(c->out + c->seen, text, n))
        return 0;
    c->seen += n;
    return 1;
}

int pty_type(struct pty_child* c, const char* keys)
{
    size_t n = strlen(keys);
    return write(c->fd, keys, n) == (ssize_t)n ? 0 : -1;
}

int pty_wait_exit(struct pty_child* c, double seconds)
{
    double end = now() + seconds;
    while (now() < end) {
        int status;
        pty_read_more(c, c->length - c->seen + PTY_OUTPUT_MAX, 0.01); /* keep the pty drained */
        pid_t p = waitpid(c->pid, &status, WNOHANG);
        if (p == c->pid) {
            c->pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return -1;
}

void pty_finish(struct pty_child* c)
{
    if (c->pid > 0) {
        kill(c->pid, SIGKILL);
        waitpid(c->pid, NULL, 0);
    }
    close(c->fd);
    free(c->out);
    c->out = NULL;
}
