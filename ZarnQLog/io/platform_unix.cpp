// platform_unix.cpp -- the platform layer on Linux and other POSIX systems.
#include "platform.h"
#include "logtext.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Opens a log file for appending (nExtra: further flags); -1 on failure,
// with errno.
static int OpenFd(const char *szPath, int nExtra)
{
    int fd;
    do {
        fd = ::open(szPath, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | nExtra, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool OsFile::Open(const QString &strPath, const char *szUtf8)
{
    Close();
    // encodeName is the locale codec: for plain UTF-8 in a UTF-8 locale it
    // gives back the very bytes the path came in.
    QByteArray path;
    if (!szUtf8 || !LocaleIsUtf8()) {
        path = QFile::encodeName(strPath);
        szUtf8 = path.constData();
    }
    const int fd = OpenFd(szUtf8, 0);
    if (fd < 0)
        return false;
    m_nHandle = fd;
    s_nOpen.fetch_add(1, std::memory_order_relaxed);
    return true;
}

OsFile::CreateResult OsFile::Create(const QString &strPath)
{
    Close();
    // O_EXCL also refuses a symbolic link of that name, dangling or not.
    const int fd = OpenFd(QFile::encodeName(strPath).constData(), O_EXCL);
    if (fd < 0)
        return errno == EEXIST ? NameTaken : CreateFailed;
    m_nHandle = fd;
    s_nOpen.fetch_add(1, std::memory_order_relaxed);
    return Created;
}

void OsFile::Close()
{
    // Closing the descriptor gives up its lock as well.
    if (m_nHandle != -1) {
        ::close(int(m_nHandle));
        s_nOpen.fetch_sub(1, std::memory_order_relaxed);
    }
    m_nHandle = -1;
    m_bLocked = false;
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

bool OsFile::Size(qint64 &nSize) const
{
    // Appends go by O_APPEND, never by the position this moves.
    const off_t n = ::lseek(int(m_nHandle), 0, SEEK_END);
    if (n < 0)
        return false;
    nSize = qint64(n);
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

qint64 OsFile::ReadAt(qint64 nOffset, char *p, qint64 n) const
{
    qint64 nDone = 0;
    while (nDone < n) {
        const ssize_t k = ::pread(int(m_nHandle), p + nDone, size_t(n - nDone), off_t(nOffset + nDone));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        nDone += k;
    }
    return nDone;
}

ZQL_FLAT qint64 OsFile::Append(const char *p, qint64 n, const qint64 *ayEnds, int nEnds, qint64 *pnStart)
{
    // O_APPEND: the system puts each write at the end of the file, whoever
    // else appends to it.
    const int fd = int(m_nHandle);
    qint64 nDone = 0;
    while (nDone < n) {
        ssize_t k = ::write(fd, p + nDone, size_t(n - nDone));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        nDone += k;
    }
    if (nDone == n) {
        if (pnStart) {
            // An append leaves the descriptor's offset at the end of what
            // it wrote.
            const off_t nAfter = ::lseek(fd, 0, SEEK_CUR);
            *pnStart = nAfter >= n ? qint64(nAfter) - n : -1;
        }
        return n;
    }
    qint64 nKept = 0;
    for (int i = 0; i < nEnds && ayEnds[i] <= nDone; ++i)
        nKept = ayEnds[i];
    if (nDone > nKept) {
        // Take back the partial line, but only while nothing follows it.
        const off_t nEnd = ::lseek(fd, 0, SEEK_CUR);
        struct stat st;
        if (nEnd >= nDone && ::fstat(fd, &st) == 0 && st.st_size == nEnd)
            (void)::ftruncate(fd, nEnd - (nDone - nKept));
    }
    return nKept;
}

namespace {

// The kernel's own view of a file, asked through the system call itself: a
// library preloaded into the host to fake the clock (faketime) rewrites the
// times that fstat and stat report, and the deletion test below must see
// the real ones.
struct Inode {
    quint64 nDev = 0, nIno = 0, nNlink = 0;
    qint64 nSize = 0;
    qint64 nCtimeNs = 0, nMtimeNs = 0;
};

bool InodeOf(int fd, const char *szPath, Inode &inode)
{
#if defined(SYS_statx) && defined(STATX_BASIC_STATS)
    struct statx stx;
    const int nFlags = szPath ? 0 : AT_EMPTY_PATH;
    if (::syscall(SYS_statx, szPath ? AT_FDCWD : fd, szPath ? szPath : "", nFlags, STATX_BASIC_STATS, &stx) == 0) {
        inode.nDev = (quint64(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
        inode.nIno = stx.stx_ino;
        inode.nNlink = stx.stx_nlink;
        inode.nSize = qint64(stx.stx_size);
        inode.nCtimeNs = qint64(stx.stx_ctime.tv_sec) * 1000000000 + stx.stx_ctime.tv_nsec;
        inode.nMtimeNs = qint64(stx.stx_mtime.tv_sec) * 1000000000 + stx.stx_mtime.tv_nsec;
        return true;
    }
    if (errno != ENOSYS)
        return false;
#endif
    struct stat st;
    if ((szPath ? ::stat(szPath, &st) : ::fstat(fd, &st)) != 0)
        return false;
    inode.nDev = quint64(st.st_dev);
    inode.nIno = quint64(st.st_ino);
    inode.nNlink = quint64(st.st_nlink);
    inode.nSize = st.st_size;
    inode.nCtimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    inode.nMtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

void SetLook(const Inode &open, FileLook &look)
{
    look.nSize = open.nSize;
    look.bDeleted = open.nNlink == 0;
    // A deletion sets the change time; a write sets it and the modification
    // time alike.
    look.bDeletedAfterWrites = look.bDeleted && open.nCtimeNs > open.nMtimeNs;
}

} // namespace

bool OsFile::Look(const QString &strPath, FileLook &look) const
{
    Inode open, path;
    if (!InodeOf(int(m_nHandle), nullptr, open))
        return false;
    look.bMoved = false;
    if (open.nNlink != 0) {
        // A path that cannot be looked at (a folder without search
        // permission) is taken to be ours; only another file, or none, is a
        // move.
        const bool bFound = InodeOf(-1, QFile::encodeName(strPath).constData(), path);
        look.bMoved = bFound ? (open.nDev != path.nDev || open.nIno != path.nIno)
                             : (errno == ENOENT || errno == ENOTDIR);
        // Deleted between the two looks, it would pass for a move: look at
        // the open file once more.
        Inode again;
        if (look.bMoved && InodeOf(int(m_nHandle), nullptr, again) && again.nNlink == 0) {
            open = again;
            look.bMoved = false;
        }
    }
    SetLook(open, look);
    return true;
}

bool OsFile::LookOpen(FileLook &look) const
{
    Inode open;
    if (!InodeOf(int(m_nHandle), nullptr, open))
        return false;
    look.bMoved = false;
    SetLook(open, look);
    return true;
}

bool OsFile::Truncate()
{
    // An O_APPEND write finds the end under the same inode lock as
    // ftruncate: it lands whole before or after.
    int r;
    do {
        r = ::ftruncate(int(m_nHandle), 0);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool OsFile::Lock()
{
    int r;
    do {
        r = ::flock(int(m_nHandle), LOCK_EX);
    } while (r != 0 && errno == EINTR);
    m_bLocked = r == 0;
    return m_bLocked;
}

void OsFile::Unlock()
{
    (void)::flock(int(m_nHandle), LOCK_UN);
    m_bLocked = false;
}

void PathProbe::SetPath(const QString &strPath)
{
    m_strPath = strPath;
    m_baNative = QFile::encodeName(strPath);
    m_pCodec = QTextCodec::codecForLocale();
}

PathProbe::Look PathProbe::LookAt(PathStamp &stamp) const
{
    // The name as QFile would encode it now: a host may change the locale
    // codec while it runs.
    const QByteArray name = QTextCodec::codecForLocale() != m_pCodec ? QFile::encodeName(m_strPath) : m_baNative;
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? Absent : Unknown;
    if (!S_ISREG(st.st_mode))
        return Other;
    stamp.nVolume = quint64(st.st_dev);
    stamp.nIndex = quint64(st.st_ino);
    stamp.nSize = st.st_size;
    stamp.nModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.nChangedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return File;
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

// What QDateTime::currentDateTime() shows for that second (the C library's
// conversion, the same on both paths).
bool ToLocalFields(qint64 nSec, LocalFields &f)
{
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(nSec * 1000);
    const QDate d = dt.date();
    const QTime t = dt.time();
    if (!d.isValid() || !t.isValid())
        return false;
    f = LocalFields{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
    return true;
}

QString EnvironmentValue(const wchar_t *szName)
{
    return qEnvironmentVariable(QString::fromWCharArray(szName).toLatin1().constData());
}

bool ProcessExiting()
{
    return false;
}

int OpenFileBound()
{
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= 4 * 256)
        return 256;
    return qMax(1, int(rl.rlim_cur / 4));
}

} // namespace zql
