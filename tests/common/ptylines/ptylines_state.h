/* The control lines and break of one pseudo-terminal as the ptylines preload library keeps
 * them: one file per pty, `<state folder>/pts<N>`, holding exactly one PtyLinesState in native
 * byte order. The library (C, inside the program under test) and the tests (C++) share this
 * header; every access locks the file with flock for its whole read-modify-write, so several
 * processes may use one pty's state at once. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define PTYLINES_MAGIC 0x4C545056u
/* The state folder; the library does nothing while it is unset or empty. */
#define PTYLINES_DIR_VARIABLE "VARNEL_PTYLINES_DIR"
/* A speed in bit/s that setting the line speed of a pty refuses with EINVAL. */
#define PTYLINES_REFUSE_SPEED_VARIABLE "VARNEL_PTYLINES_REFUSE_SPEED"
/* What the program drives, and what the far side (the test) drives. */
#define PTYLINES_OUTPUT_LINES (TIOCM_DTR | TIOCM_RTS)
#define PTYLINES_INPUT_LINES (TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG)

struct PtyLinesState {
    uint32_t magic;      /* PTYLINES_MAGIC */
    uint32_t lines;      /* TIOCM_* bits: outputs as the program set them, inputs as the test did */
    uint32_t breakOn;    /* 1 from TIOCSBRK until TIOCCBRK */
    uint32_t breakCount; /* breaks ended: TIOCCBRK after TIOCSBRK, or TCSBRK/TCSBRKP/tcsendbreak */
    uint64_t breakStartMs; /* CLOCK_MONOTONIC ms when the running break began */
    uint64_t lastBreakMs;  /* length of the last ended break in ms */
    uint32_t lineSetCount; /* TIOCMSET/TIOCMBIS/TIOCMBIC calls */
    uint32_t reserved;
};

#ifdef __cplusplus
static_assert(sizeof(PtyLinesState) == 40, "the state file layout is fixed");
#else
_Static_assert(sizeof(struct PtyLinesState) == 40, "the state file layout is fixed");
#endif

/* N of /dev/pts/N for a character device's major and minor number, -1 for any other device. */
static inline int PtyLinesPtsNumber(unsigned int major, unsigned int minor) {
    if (major < 136 || major > 143)
        return -1;
    return (int)((major - 136) * 256 + minor);
}

/* Writes `<folder>/pts<N>` to `path` (at most `size` bytes with the terminating zero).
 * Returns 0, or -1 when it does not fit. Needs no allocation, so it is safe anywhere. */
static inline int PtyLinesStatePath(char* path, size_t size, const char* folder, int pts) {
    static const char prefix[] = "/pts";
    char digits[12];
    size_t digitCount = 0;
    size_t used = 0;
    unsigned int rest = (unsigned int)pts;
    do {
        digits[digitCount++] = (char)('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    for (const char* c = folder; *c != '\0'; ++c) {
        if (used + 1 >= size)
            return -1;
        path[used++] = *c;
    }
    for (const char* c = prefix; *c != '\0'; ++c) {
        if (used + 1 >= size)
            return -1;
        path[used++] = *c;
    }
    while (digitCount > 0) {
        if (used + 1 >= size)
            return -1;
        path[used++] = digits[--digitCount];
    }
    path[used] = '\0';
    return 0;
}

/* Opens the state file at `path` (made when missing if `create`), locks it and reads it into
 * `*state`: a zeroed state with only the magic set when the file is new or holds no state.
 * Returns the locked descriptor for PtyLinesStateFinish, or -1. */
static inline int PtyLinesStateBegin(const char* path, int create, struct PtyLinesState* state) {
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = open(path, flags, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    if (pread(fd, state, sizeof *state, 0) != (ssize_t)sizeof *state ||
        state->magic != PTYLINES_MAGIC) {
        const struct PtyLinesState fresh = {PTYLINES_MAGIC, 0, 0, 0, 0, 0, 0, 0};
        *state = fresh;
    }
    return fd;
}

/* Writes `*state` back unless it is null, then unlocks and closes. Returns 0, or -1 when the
 * write failed. */
static inline int PtyLinesStateFinish(int fd, const struct PtyLinesState* state) {
    int result = 0;
    if (state && pwrite(fd, state, sizeof *state, 0) != (ssize_t)sizeof *state)
        result = -1;
    close(fd); /* drops the lock */
    return result;
}
