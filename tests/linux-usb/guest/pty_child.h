/* A program run on a pseudo-terminal in the guest, its output kept whole:
 * what it printed is matched from where the last match ended, so a check
 * reads the console as a person would, line after line. */
#pragma once

#include <stddef.h>
#include <sys/types.h>

#define PTY_OUTPUT_MAX (1 << 20)

struct pty_child {
    pid_t pid;
    int fd;        /* the pty's master: the child's console and keyboard */
    char* out;     /* everything printed so far */
    size_t length;
    size_t seen;   /* the end of the last match */
};

/* Start argv[0] with `env` (NAME=VALUE, NULL-ended) added; 0 or -1. */
int pty_start(struct pty_child* c, char* const argv[], char* const env[]);
/* Read what the child prints for up to `seconds`, until `more` bytes past
 * `seen` are there; true when they are. */
int pty_read_more(struct pty_child* c, size_t more, double seconds);
/* Wait for `text` after `seen`; true and `seen` past it when it came. */
int pty_expect(struct pty_child* c, const char* text, double seconds);
/* True when the next bytes after `seen` are exactly `text`; `seen` moves past
 * them. A mismatch is told with both texts escaped. */
int pty_expect_exact(struct pty_child* c, const char* text, double seconds);
/* True and `seen` past `text` when the bytes after `seen` start with it. */
int pty_skip_if(struct pty_child* c, const char* text, double seconds);
int pty_type(struct pty_child* c, const char* keys);
/* The child's exit status, or -1 when it had not ended within `seconds`. */
int pty_wait_exit(struct pty_child* c, double seconds);
void pty_finish(struct pty_child* c);
