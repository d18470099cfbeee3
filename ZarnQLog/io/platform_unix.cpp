// platform_unix.cpp -- the platform layer on Linux and other POSIX systems.
#include "platform.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zql {

QString ExecutableDir()
{
    char szPath[4096];
    ssize_t n = ::readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (n <= 0)
        return QString();
    szPath[n] = '\0';
    return QFileInfo(QString::fromLocal8Bit(szPath, int(n))).absolutePath();
}

void SetUpDiagnostics()
{
    // The library shares the host's QtCore: its qDebug messages reach the
    // host's message handler.
}

bool OsFile::Open(const QString &strPath)
{
    Close();
    const QByteArray path = QFile::encodeName(strPath);
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    m_nHandle = fd;
    return true;
}

void OsFile::Close()
{
    if (m_nHandle != -1)
        ::close(int(m_nHandle));
    m_nHandle = -1;
}

bool OsFile::Stat(OpenFileState &state) const
{
    const int fd = int(m_nHandle);
#ifdef STATX_SIZE
    // Asked for size and link count alone, Linux answers in half the time
    // of a full fstat on a file that is being appended to (ext4 counts
    // its delayed blocks for st_blocks).
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_SIZE | STATX_NLINK, &stx) == 0
        && (stx.stx_mask & (STATX_SIZE | STATX_NLINK)) == (STATX_SIZE | STATX_NLINK)) {
        state.nSize = qint64(stx.stx_size);
        state.bUnlinked = stx.stx_nlink == 0;
        return true;
    }
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    state.nSize = st.st_size;
    state.bUnlinked = st.st_nlink == 0;
    return true;
}

int OsFile::ByteAt(qint64 nOffset) const
{
    unsigned char c;
    ssize_t n;
    do {
        n = ::pread(int(m_nHandle), &c, 1, off_t(nOffset));
    } while (n < 0 && errno == EINTR);
    return n == 1 ? int(c) : -1;
}

bool OsFile::IsAt(const QString &strPath) const
{
    struct stat stOpen, stPath;
    if (::fstat(int(m_nHandle), &stOpen) != 0)
        return true; // cannot tell: treat the path as ours
    if (::stat(QFile::encodeName(strPath).constData(), &stPath) != 0)
        return false;
    return stOpen.st_dev == stPath.st_dev && stOpen.st_ino == stPath.st_ino;
}

bool OsFile::Append(const QByteArray &data)
{
    // O_APPEND: the system puts each write at the end of the file, whoever
    // else appends to it.
    const int fd = int(m_nHandle);
    const char *p = data.constData();
    qint64 nLeft = data.size();
    qint64 nDone = 0;
    while (nLeft > 0) {
        ssize_t n = ::write(fd, p + nDone, size_t(nLeft));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += n;
        nLeft -= n;
    }
    if (nLeft == 0)
        return true;
    if (nDone > 0) {
        // Take back our partial line, but only while nothing follows it.
        off_t nEnd = ::lseek(fd, 0, SEEK_CUR);
        struct stat st;
        if (nEnd >= nDone && ::fstat(fd, &st) == 0 && st.st_size == nEnd)
            (void)::ftruncate(fd, nEnd - nDone);
    }
    return false;
}

bool OsFile::Truncate()
{
    int r;
    do {
        r = ::ftruncate(int(m_nHandle), 0);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool OsFile::Lock(bool bShared)
{
    int r;
    do {
        r = ::flock(int(m_nHandle), bShared ? LOCK_SH : LOCK_EX);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

void OsFile::Unlock()
{
    (void)::flock(int(m_nHandle), LOCK_UN);
}

// After ENOENT from a rename: strFrom was missing at that moment, unless
// the folder of strTo is the missing part. (Testing strFrom afterwards would
// race with a process that makes a new file there.)
static bool SourceWasGone(const QString &strTo)
{
    return QFileInfo(QFileInfo(strTo).absolutePath()).isDir();
}

RenameResult RenameNoReplace(const QString &strFrom, const QString &strTo)
{
    const QByteArray from = QFile::encodeName(strFrom);
    const QByteArray to = QFile::encodeName(strTo);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return RenameDone;
    if (errno == EEXIST)
        return RenameTargetExists;
    if (errno == ENOENT && SourceWasGone(strTo))
        return RenameSourceGone;
    if (errno != EINVAL && errno != ENOSYS)
        return RenameRefused;
#endif
    // File systems without renameat2: a hard link cannot replace either.
    if (::link(from.constData(), to.constData()) != 0)
        return errno == EEXIST ? RenameTargetExists
               : (errno == ENOENT && SourceWasGone(strTo)) ? RenameSourceGone
                                                          : RenameRefused;
    if (::unlink(from.constData()) != 0) {
        ::unlink(to.constData());
        return RenameRefused;
    }
    return RenameDone;
}

} // namespace zql
