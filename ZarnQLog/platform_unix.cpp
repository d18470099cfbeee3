// platform_unix.cpp -- the platform layer on Linux and other POSIX systems.
#include "platform.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

bool StatOpenFile(QFile &file, OpenFileState &state)
{
#ifdef STATX_SIZE
    // Asked for size and link count alone, Linux answers in half the time
    // of a full fstat on a file that is being appended to (ext4 counts
    // its delayed blocks for st_blocks). Every record pays this call.
    struct statx stx;
    if (::statx(file.handle(), "", AT_EMPTY_PATH, STATX_SIZE | STATX_NLINK, &stx) == 0
        && (stx.stx_mask & (STATX_SIZE | STATX_NLINK)) == (STATX_SIZE | STATX_NLINK)) {
        state.nSize = qint64(stx.stx_size);
        state.bUnlinked = stx.stx_nlink == 0;
        return true;
    }
#endif
    struct stat st;
    if (::fstat(file.handle(), &st) != 0)
        return false;
    state.nSize = st.st_size;
    state.bUnlinked = st.st_nlink == 0;
    return true;
}

bool IsSameFile(QFile &file, const QString &strPath)
{
    struct stat stOpen, stPath;
    if (::fstat(file.handle(), &stOpen) != 0)
        return true; // cannot tell: treat the path as ours
    if (::stat(QFile::encodeName(strPath).constData(), &stPath) != 0)
        return false;
    return stOpen.st_dev == stPath.st_dev && stOpen.st_ino == stPath.st_ino;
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

static bool AppendAllFd(int fd, const QByteArray &data)
{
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

bool AppendAll(QFile &file, const QByteArray &data)
{
    return AppendAllFd(file.handle(), data);
}

DirectFile::~DirectFile()
{
    Close();
}

bool DirectFile::Open(const QString &strPath, bool bTruncate)
{
    Close();
    const QByteArray path = QFile::encodeName(strPath);
    const int nFlags = bTruncate ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC)
                                 : (O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC);
    int fd;
    do {
        fd = ::open(path.constData(), nFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_nHandle = fd;
    m_nSize = st.st_size;
    return true;
}

bool DirectFile::Append(const QByteArray &data)
{
    return m_nHandle >= 0 && AppendAllFd(int(m_nHandle), data);
}

void DirectFile::Close()
{
    if (m_nHandle >= 0)
        ::close(int(m_nHandle));
    m_nHandle = -1;
}

} // namespace zql
