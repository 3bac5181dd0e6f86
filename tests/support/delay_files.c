// A fault-injection shim for the suite's races: loaded with LD_PRELOAD, it
// holds each removal of a chosen file, and each open that truncates one, for
// a while, so that a test that acts before the event it depends on fails
// every time instead of once in a few hundred runs on a busy machine.
//
//   ROOST_DELAY_FILES  comma-separated shell patterns (fnmatch) matched
//                      against the file's last name: "pid,library.json",
//                      or "*" for every file; nothing is held without it
//   ROOST_DELAY_MS     how long each call is held (100 when unset)
//   ROOST_DELAY_OPS    "unlink", "trunc", "read", comma-separated ("unlink,trunc"
//                      when unset)
//   ROOST_DELAY_LOG    a file to which each held call appends one line (its
//                      process, thread, call and path)
//
// A removal (unlink, unlinkat, remove) is held before it is made, so the file
// lives on while the caller waits; a truncating open (open, openat, creat,
// fopen with "w") is held after it, so the file stands empty; an open for
// reading only is held before it is made, so a reader comes late. Paths under
// /proc, /sys and /dev are never held. The children of a test inherit the
// environment and with it the shim.
//
// Built with the test tree (build/test/tests/support/libroost_delay_files.so)
// and never loaded by the suite itself:
//
//   LD_PRELOAD=$PWD/build/test/tests/support/libroost_delay_files.so
//   ROOST_DELAY_FILES=pid ctest --test-dir build/test -R SteamTicket
//
// (both set in the environment of the ctest run).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kUnlink = 1, kTrunc = 2, kRead = 3 };

static char const* op_name(int op) {
    return op == kUnlink ? "unlink" : op == kTrunc ? "trunc" : "read";
}

static int wanted(char const* path, int op) {
    char const* patterns = getenv("ROOST_DELAY_FILES");
    if (!path || !patterns || !*patterns)
        return 0;
    char const* ops = getenv("ROOST_DELAY_OPS");
    if (ops && *ops ? !strstr(ops, op_name(op)) : op == kRead)
        return 0;
    if (!strncmp(path, "/proc/", 6) || !strncmp(path, "/sys/", 5) || !strncmp(path, "/dev/", 5))
        return 0;
    char const* slash = strrchr(path, '/');
    char const* name = slash ? slash + 1 : path;
    char pattern[256];
    for (char const* at = patterns; *at;) {
        char const* comma = strchr(at, ',');
        size_t length = comma ? (size_t)(comma - at) : strlen(at);
        if (length > 0 && length < sizeof pattern) {
            memcpy(pattern, at, length);
            pattern[length] = '\0';
            if (fnmatch(pattern, name, 0) == 0)
                return 1;
        }
        if (!comma)
            break;
        at = comma + 1;
    }
    return 0;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void hold(char const* path, char const* what) {
    int saved = errno;
    char const* log = getenv("ROOST_DELAY_LOG");
    if (log && *log) {
        int fd = NEXT(open)(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[4200];
            int n = snprintf(line, sizeof line, "%d %d %s %s\n", (int)getpid(), (int)gettid(), what, path);
            if (n > 0)
                (void)!write(fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
            close(fd);
        }
    }
    char const* ms_text = getenv("ROOST_DELAY_MS");
    long ms = ms_text && *ms_text ? strtol(ms_text, NULL, 10) : 100;
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

static int truncating_mode(char const* mode) {
    return mode && mode[0] == 'w';
}

static mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int unlink(char const* path) {
    if (wanted(path, kUnlink))
        hold(path, "unlink");
    return NEXT(unlink)(path);
}

int unlinkat(int dir, char const* path, int flags) {
    if (!(flags & AT_REMOVEDIR) && wanted(path, kUnlink))
        hold(path, "unlink");
    return NEXT(unlinkat)(dir, path, flags);
}

int remove(char const* path) {
    if (wanted(path, kUnlink))
        hold(path, "remove");
    return NEXT(remove)(path);
}

#define OPEN_BODY(real, ...)                                                                                 \
    if ((flags & O_ACCMODE) == O_RDONLY && wanted(path, kRead))                                              \
        hold(path, "read");                                                                                  \
    int fd = real(__VA_ARGS__);                                                                              \
    if (fd >= 0 && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && wanted(path, kTrunc))             \
        hold(path, "trunc");                                                                                 \
    return fd;

int open(char const* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    OPEN_BODY(NEXT(open), path, flags, mode)
}

int open64(char const* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    OPEN_BODY(NEXT(open64), path, flags, mode)
}

int openat(int dir, char const* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    OPEN_BODY(NEXT(openat), dir, path, flags, mode)
}

int openat64(int dir, char const* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    OPEN_BODY(NEXT(openat64), dir, path, flags, mode)
}

int creat(char const* path, mode_t mode) {
    int const flags = O_CREAT | O_WRONLY | O_TRUNC;
    OPEN_BODY(NEXT(creat), path, mode)
}

int creat64(char const* path, mode_t mode) {
    int const flags = O_CREAT | O_WRONLY | O_TRUNC;
    OPEN_BODY(NEXT(creat64), path, mode)
}

static int reading_mode(char const* mode) {
    return mode && mode[0] == 'r' && !strchr(mode, '+');
}

FILE* fopen(char const* path, char const* mode) {
    if (reading_mode(mode) && wanted(path, kRead))
        hold(path, "read");
    FILE* file = NEXT(fopen)(path, mode);
    if (file && truncating_mode(mode) && wanted(path, kTrunc))
        hold(path, "trunc");
    return file;
}

FILE* fopen64(char const* path, char const* mode) {
    if (reading_mode(mode) && wanted(path, kRead))
        hold(path, "read");
    FILE* file = NEXT(fopen64)(path, mode);
    if (file && truncating_mode(mode) && wanted(path, kTrunc))
        hold(path, "trunc");
    return file;
}
