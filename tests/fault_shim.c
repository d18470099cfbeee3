/* fault_shim.c -- LD_PRELOAD helper for the fault tests: makes renaming,
 * linking, removing and truncating fail with EPERM for every path whose last
 * component equals $ZQL_DENY_NAME, as for a file that another program holds
 * or that is marked immutable. Root ignores permission bits, so this is how
 * the tests get a file that cannot be removed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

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

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
#define REFUSE() do { errno = EPERM; return -1; } while (0)

int rename(const char *from, const char *to)
{
    if (Denied(from) || Denied(to)) REFUSE();
    return NEXT(rename)(from, to);
}

int renameat(int fd1, const char *from, int fd2, const char *to)
{
    if (Denied(from) || Denied(to)) REFUSE();
    return NEXT(renameat)(fd1, from, fd2, to);
}

int renameat2(int fd1, const char *from, int fd2, const char *to, unsigned int flags)
{
    if (Denied(from) || Denied(to)) REFUSE();
    return NEXT(renameat2)(fd1, from, fd2, to, flags);
}

int link(const char *from, const char *to)
{
    if (Denied(from)) REFUSE();
    return NEXT(link)(from, to);
}

int linkat(int fd1, const char *from, int fd2, const char *to, int flags)
{
    if (Denied(from)) REFUSE();
    return NEXT(linkat)(fd1, from, fd2, to, flags);
}

int unlink(const char *path)
{
    if (Denied(path)) REFUSE();
    return NEXT(unlink)(path);
}

int unlinkat(int fd, const char *path, int flags)
{
    if (Denied(path)) REFUSE();
    return NEXT(unlinkat)(fd, path, flags);
}

int truncate(const char *path, off_t len)
{
    if (Denied(path)) REFUSE();
    return NEXT(truncate)(path, len);
}

int truncate64(const char *path, off64_t len)
{
    if (Denied(path)) REFUSE();
    return NEXT(truncate64)(path, len);
}

int ftruncate(int fd, off_t len)
{
    if (DeniedFd(fd)) REFUSE();
    return NEXT(ftruncate)(fd, len);
}

int ftruncate64(int fd, off64_t len)
{
    if (DeniedFd(fd)) REFUSE();
    return NEXT(ftruncate64)(fd, len);
}
