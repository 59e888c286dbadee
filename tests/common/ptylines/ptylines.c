/* A preload library for tests that gives pseudo-terminals the modem-control lines and break
 * of a real serial port. A pty has neither: TIOCMGET and friends fail with ENOTTY there. Loaded
 * with LD_PRELOAD, this library answers them for pty slaves from a small state file per pty
 * (ptylines_state.h) that a test reads and drives: the program sets DTR and RTS and sends
 * breaks, the test sets CTS, DSR, DCD and RI.
 *
 * It does nothing unless VARNEL_PTYLINES_DIR names the state folder; the variable is read on
 * every call, so a test turns the library on and off at run time. With
 * VARNEL_PTYLINES_REFUSE_SPEED set as well, setting that line speed on a pty fails with
 * EINVAL, the way a driver refuses a speed it cannot make.
 *
 * Written to be safe in any host: no allocation, no output, no mutable state beyond the
 * resolved functions; anything that goes wrong here passes the call on unchanged. */
#define _GNU_SOURCE

#include "ptylines_state.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>

#define PTYLINES_EXPORT __attribute__((visibility("default")))

#ifndef BOTHER
#define BOTHER CBAUDEX
#endif
#ifndef IBSHIFT
#define IBSHIFT 16
#endif

/* What TCSETS and TCSETS2 hand to the kernel (not glibc's struct termios). TCSETS2's macro
 * names `struct termios2`, which the glibc headers leave undefined. */
struct termios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

struct KernelTermios {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
};

/* Tests look this up to learn whether the library is loaded. */
PTYLINES_EXPORT const int varnel_ptylines_marker = 1;

typedef int (*IoctlFunction)(int, unsigned long, ...);
typedef int (*TcsetattrFunction)(int, int, const struct termios*);
typedef int (*TcsendbreakFunction)(int, int);

static void* realIoctl;
static void* realTcsetattr;
static void* realTcsendbreak;

static void* Resolve(void** slot, const char* name) {
    void* function = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!function) {
        function = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, function, __ATOMIC_RELEASE);
    }
    return function;
}

__attribute__((constructor)) static void ResolveAll(void) {
    Resolve(&realIoctl, "ioctl");
    Resolve(&realTcsetattr, "tcsetattr");
    Resolve(&realTcsendbreak, "tcsendbreak");
}

static int CallRealIoctl(int fd, unsigned long request, void* argument) {
    const IoctlFunction function = (IoctlFunction)Resolve(&realIoctl, "ioctl");
    if (!function) {
        errno = ENOSYS;
        return -1;
    }
    return function(fd, request, argument);
}

/* ---- which descriptors and where their state lives ---- */

/* Writes the state file of `fd` to `path` when the library is on and `fd` is a pty slave.
 * Returns 0, or -1 when the call is none of this library's business. */
static int StatePathFor(int fd, char* path, size_t size) {
    const char* folder = getenv(PTYLINES_DIR_VARIABLE);
    if (!folder || folder[0] == '\0')
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
        return -1;
    const int pts = PtyLinesPtsNumber(major(status.st_rdev), minor(status.st_rdev));
    if (pts < 0)
        return -1;
    return PtyLinesStatePath(path, size, folder, pts);
}

static uint64_t NowMs(void) {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

/* ---- modem-control lines and break ---- */

enum { kStandardBreakMs = 250 };

static void EndBreak(struct PtyLinesState* state, uint64_t lengthMs) {
    state->breakCount += 1;
    state->lastBreakMs = lengthMs;
}

/* Applies one line or break request to `state`. Returns 0, or an errno value. */
static int ApplyLineRequest(struct PtyLinesState* state, unsigned long request, void* argument) {
    int* bits = (int*)argument;
    switch (request) {
    case TIOCMGET:
        if (!bits)
            return EFAULT;
        *bits = (int)state->lines;
        return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC: {
        if (!bits)
            return EFAULT;
        const uint32_t outputs = (uint32_t)*bits & PTYLINES_OUTPUT_LINES;
        if (request == TIOCMSET)
            state->lines = (state->lines & ~(uint32_t)PTYLINES_OUTPUT_LINES) | outputs;
        else if (request == TIOCMBIS)
            state->lines |= outputs;
        else
            state->lines &= ~outputs;
        state->lineSetCount += 1;
        return 0;
    }
    case TIOCSBRK:
        if (!state->breakOn) {
            state->breakOn = 1;
            state->breakStartMs = NowMs();
        }
        return 0;
    case TIOCCBRK:
        if (state->breakOn) {
            state->breakOn = 0;
            EndBreak(state, NowMs() - state->breakStartMs);
        }
        return 0;
    case TCSBRK:
        EndBreak(state, kStandardBreakMs);
        return 0;
    case TCSBRKP: {
        const int tenths = (int)(intptr_t)argument; /* 0 stands for the standard break */
        EndBreak(state, tenths > 0 ? (uint64_t)tenths * 100u : kStandardBreakMs);
        return 0;
    }
    default:
        return EINVAL;
    }
}

static int IsLineRequest(unsigned long request, void* argument) {
    switch (request) {
    case TIOCMGET:
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCSBRK:
    case TIOCCBRK:
    case TCSBRKP:
        return 1;
    case TCSBRK:
        return (int)(intptr_t)argument == 0; /* a non-zero argument only waits for the output */
    default:
        return 0;
    }
}

/* Runs a line or break request on the pty state of `fd`. Returns 1 with `*result` set when it
 * did, 0 when the call should go on unchanged. */
static int HandleLineRequest(int fd, unsigned long request, void* argument, int* result) {
    char path[PATH_MAX];
    if (StatePathFor(fd, path, sizeof path) != 0)
        return 0;
    struct PtyLinesState state;
    const int stateFd = PtyLinesStateBegin(path, 1, &state);
    if (stateFd < 0)
        return 0;
    const int error = ApplyLineRequest(&state, request, argument);
    if (PtyLinesStateFinish(stateFd, &state) != 0)
        return 0;
    if (error != 0)
        errno = error;
    *result = error != 0 ? -1 : 0;
    return 1;
}

/* ---- refused speed ---- */

/* The speed to refuse in bit/s, 0 for none. */
static unsigned long RefusedSpeed(void) {
    const char* text = getenv(PTYLINES_REFUSE_SPEED_VARIABLE);
    if (!text)
        return 0;
    unsigned long speed = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (speed > 100000000u)
            return 0;
        speed = speed * 10u + (unsigned long)(*text - '0');
    }
    return *text == '\0' ? speed : 0;
}

static const struct {
    speed_t code;
    unsigned long rate;
} kSpeedCodes[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

/* Bit/s of a B-constant, 0 for B0, BOTHER and anything unknown. */
static unsigned long RateOfSpeedCode(speed_t code) {
    for (size_t i = 0; i < sizeof kSpeedCodes / sizeof kSpeedCodes[0]; ++i) {
        if (kSpeedCodes[i].code == code)
            return kSpeedCodes[i].rate;
    }
    return 0;
}

/* The output speed the kernel holds for `fd` now, in bit/s (0 when unknown). Settings that
 * carry BOTHER without a rate of their own keep this one. */
static unsigned long CurrentRate(int fd) {
    struct termios2 current;
    if (CallRealIoctl(fd, TCGETS2, &current) != 0)
        return 0;
    if ((current.c_cflag & CBAUD) == BOTHER)
        return current.c_ospeed;
    return RateOfSpeedCode(current.c_cflag & CBAUD);
}

/* The rate that a speed field of `cflag` asks for; `explicitRate` is the termios2 rate that
 * goes with BOTHER, 0 when the request carries none. */
static unsigned long RequestedRate(int fd, tcflag_t cflag, unsigned long explicitRate) {
    const speed_t code = cflag & CBAUD;
    if (code != BOTHER)
        return RateOfSpeedCode(code);
    return explicitRate != 0 ? explicitRate : CurrentRate(fd);
}

static int IsActivePty(int fd) {
    char path[PATH_MAX];
    return StatePathFor(fd, path, sizeof path) == 0;
}

static int IsSetTermiosRequest(unsigned long request) {
    return request == TCSETS || request == TCSETSW || request == TCSETSF;
}

static int IsSetTermios2Request(unsigned long request) {
    return request == TCSETS2 || request == TCSETSW2 || request == TCSETSF2;
}

/* Whether an ioctl that sets the line settings of `fd` asks for the refused speed. */
static int RefusesSettingsRequest(int fd, unsigned long request, const void* argument) {
    const unsigned long refused = RefusedSpeed();
    if (refused == 0 || !argument || !IsActivePty(fd))
        return 0;
    if (IsSetTermiosRequest(request)) {
        const struct KernelTermios* settings = (const struct KernelTermios*)argument;
        return RequestedRate(fd, settings->c_cflag, 0) == refused;
    }
    const struct termios2* settings = (const struct termios2*)argument;
    const unsigned long output = RequestedRate(fd, settings->c_cflag, settings->c_ospeed);
    const tcflag_t inputCode = (settings->c_cflag & CIBAUD) >> IBSHIFT;
    const unsigned long input =
        inputCode == 0 ? output : RequestedRate(fd, inputCode, settings->c_ispeed);
    return output == refused || input == refused;
}

/* Whether tcsetattr with `settings` on `fd` asks for the refused speed. */
static int RefusesSettings(int fd, const struct termios* settings) {
    const unsigned long refused = RefusedSpeed();
    if (refused == 0 || !settings || !IsActivePty(fd))
        return 0;
    const unsigned long output = RequestedRate(fd, cfgetospeed(settings), 0);
    const speed_t inputCode = cfgetispeed(settings);
    const unsigned long input = inputCode == 0 ? output : RequestedRate(fd, inputCode, 0);
    return output == refused || input == refused;
}

/* ---- the interposed functions ---- */

PTYLINES_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);

    const int savedErrno = errno;
    if (IsLineRequest(request, argument)) {
        int result = 0;
        if (HandleLineRequest(fd, request, argument, &result))
            return result;
    } else if (IsSetTermiosRequest(request) || IsSetTermios2Request(request)) {
        if (RefusesSettingsRequest(fd, request, argument)) {
            errno = EINVAL;
            return -1;
        }
    }
    errno = savedErrno;
    return CallRealIoctl(fd, request, argument);
}

PTYLINES_EXPORT int tcsetattr(int fd, int optionalActions, const struct termios* settings) {
    const int savedErrno = errno;
    if (RefusesSettings(fd, settings)) {
        errno = EINVAL;
        return -1;
    }
    errno = savedErrno;
    const TcsetattrFunction function = (TcsetattrFunction)Resolve(&realTcsetattr, "tcsetattr");
    if (!function) {
        errno = ENOSYS;
        return -1;
    }
    return function(fd, optionalActions, settings);
}

/* Linux sends the standard break whatever the duration. */
PTYLINES_EXPORT int tcsendbreak(int fd, int duration) {
    const int savedErrno = errno;
    int result = 0;
    if (HandleLineRequest(fd, TCSBRK, NULL, &result))
        return result;
    errno = savedErrno;
    const TcsendbreakFunction function =
        (TcsendbreakFunction)Resolve(&realTcsendbreak, "tcsendbreak");
    if (!function) {
        errno = ENOSYS;
        return -1;
    }
    return function(fd, duration);
}
