/* fault_shim.c -- LD_PRELOAD helper for the fault tests: makes renaming,
 * linking, removing and truncating fail with EPERM for every path whose last
 * component equals $ZQL_DENY_NAME, as for a file that another program holds
 * or that is marked immutable. Root ignores permission bits, so this is how
 * the tests get a file that cannot be removed. $ZQL_DENY_CALLS, when set,
 * narrows the refusal to the listed kinds of call, comma-separated among
 * rename, link, unlink and truncate (a file that may be removed but not
 * moved). $ZQL_SLOW_NAME and $ZQL_SLOW_MS make every rename or link of such
 * a path wait that long before it is done, as on a busy or networked file
 * system. $ZQL_VANISH_NAME makes the library's first look by name (its
 * statx) at such a path that holds data delete the file just before the
 * look, as another program deleting it between the library's look at its
 * open file and the one at the name would. $ZQL_CUT_BEFORE makes the first
 * write() whose bytes contain that text go to the end of a file that has
 * just been given $ZQL_CUT_TEXT, an unfinished line, through a descriptor
 * of its own: a writer killed in the middle of its line just before. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

/* Whether calls of this kind are refused at all. */
static int Refusing(const char *kind)
{
    const char *calls = getenv("ZQL_DENY_CALLS");
    if (!calls)
        return 1;
    const size_t n = strlen(kind);
    for (const char *p = calls; (p = strstr(p, kind)) != NULL; p += n)
        if ((p == calls || p[-1] == ',') && (p[n] == '\0' || p[n] == ','))
            return 1;
    return 0;
}

static int Denied(const char *path)
{
    const char *name = getenv("ZQL_DENY_NAME");
    if (!name || !*name || !path)
        return 0;
    const char *slash = strrchr(path, '/');
    return strcmp(slash ? slash + 1 : path, name) == 0;
}

static int DeniedFd(int fd)
{
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    return Denied(target);
}

static void Slow(const char *from, const char *to)
{
    const char *name = getenv("ZQL_SLOW_NAME");
    const char *ms = getenv("ZQL_SLOW_MS");
    if (!name || !*name || !ms)
        return;
    const char *paths[2] = {from, to};
    for (int i = 0; i < 2; ++i) {
        const char *slash = paths[i] ? strrchr(paths[i], '/') : NULL;
        if (paths[i] && strcmp(slash ? slash + 1 : paths[i], name) == 0) {
            usleep((useconds_t)(atoi(ms) * 1000));
            return;
        }
    }
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
#define REFUSE() do { errno = EPERM; return -1; } while (0)

int rename(const char *from, const char *to)
{
    if (Refusing("rename") && (Denied(from) || Denied(to))) REFUSE();
    Slow(from, to);
    return NEXT(rename)(from, to);
}

int renameat(int fd1, const char *from, int fd2, const char *to)
{
    if (Refusing("rename") && (Denied(from) || Denied(to))) REFUSE();
    Slow(from, to);
    return NEXT(renameat)(fd1, from, fd2, to);
}

int renameat2(int fd1, const char *from, int fd2, const char *to, unsigned int flags)
{
    if (Refusing("rename") && (Denied(from) || Denied(to))) REFUSE();
    Slow(from, to);
    return NEXT(renameat2)(fd1, from, fd2, to, flags);
}

int link(const char *from, const char *to)
{
    if (Refusing("link") && Denied(from)) REFUSE();
    Slow(from, to);
    return NEXT(link)(from, to);
}

int linkat(int fd1, const char *from, int fd2, const char *to, int flags)
{
    if (Refusing("link") && Denied(from)) REFUSE();
    Slow(from, to);
    return NEXT(linkat)(fd1, from, fd2, to, flags);
}

int unlink(const char *path)
{
    if (Refusing("unlink") && Denied(path)) REFUSE();
    return NEXT(unlink)(path);
}

int unlinkat(int fd, const char *path, int flags)
{
    if (Refusing("unlink") && Denied(path)) REFUSE();
    return NEXT(unlinkat)(fd, path, flags);
}

int truncate(const char *path, off_t len)
{
    if (Refusing("truncate") && Denied(path)) REFUSE();
    return NEXT(truncate)(path, len);
}

int truncate64(const char *path, off64_t len)
{
    if (Refusing("truncate") && Denied(path)) REFUSE();
    return NEXT(truncate64)(path, len);
}

int ftruncate(int fd, off_t len)
{
    if (Refusing("truncate") && DeniedFd(fd)) REFUSE();
    return NEXT(ftruncate)(fd, len);
}

int ftruncate64(int fd, off64_t len)
{
    if (Refusing("truncate") && DeniedFd(fd)) REFUSE();
    return NEXT(ftruncate64)(fd, len);
}

/* The library looks at paths through syscall(SYS_statx, ...); every other
 * call goes on unchanged, with the six arguments a system call can have. */
long syscall(long number, ...)
{
    static int vanished;
    va_list ap;
    long a[6];
    va_start(ap, number);
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);
#ifdef SYS_statx
    const char *name = getenv("ZQL_VANISH_NAME");
    const char *path = (const char *)a[1];
    if (number == SYS_statx && !vanished && name && *name && path && *path) {
        const char *slash = strrchr(path, '/');
        struct stat st;
        if (strcmp(slash ? slash + 1 : path, name) == 0 && stat(path, &st) == 0 && st.st_size > 0
            && NEXT(unlink)(path) == 0)
            vanished = 1;
    }
#endif
    return NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    static int cut;
    const char *marker = getenv("ZQL_CUT_BEFORE");
    const char *text = getenv("ZQL_CUT_TEXT");
    if (!cut && marker && *marker && text && n > 0 && memmem(buf, n, marker, strlen(marker))) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t k = readlink(link, target, sizeof target - 1);
        if (k > 0 && target[0] == '/') {
            target[k] = '\0';
            const int other = open(target, O_WRONLY | O_APPEND);
            if (other >= 0) {
                cut = 1;
                (void)NEXT(write)(other, text, strlen(text));
                close(other);
            }
        }
    }
    return NEXT(write)(fd, buf, n);
}
