// platform_posix.cpp -- zqlog-cat's system calls on Linux (and other POSIX
// systems, where the tree is looked at without notifications).
#include "platform.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <climits>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif

namespace zqlr {

namespace {

volatile std::sig_atomic_t g_nStop = 0;

extern "C" void OnStop(int)
{
    g_nStop = 1;
}

void FromStat(const struct stat &st, FileStat *pStat)
{
    pStat->id.nVolume = quint64(st.st_dev);
    pStat->id.nIndex = quint64(st.st_ino);
    pStat->id.bValid = true;
    pStat->nSize = st.st_size;
    pStat->nMtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Waits for fd to become ready for nEvents, or for standard output to be
// closed by its reader (POLLERR on the write end of a pipe). 1 ready, 0 the
// time is up, -1 the consumer is gone, -2 a signal ends the run.
int PollWith(int fd, short nEvents, int nMs)
{
    struct pollfd pfd[2] = {{1, 0, 0}, {fd, nEvents, 0}};
    const nfds_t n = fd >= 0 && fd != 1 ? 2 : 1;
    if (fd == 1)
        pfd[0].events = nEvents;
    const int r = ::poll(pfd, n, nMs);
    if (r < 0)
        return errno == EINTR && StopRequested() ? -2 : 0;
    if (pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL))
        return -1;
    if (r == 0)
        return 0;
    return (fd == 1 ? pfd[0].revents : pfd[1].revents) & nEvents ? 1 : 0;
}

} // namespace

void InstallStopHandlers()
{
    // Without SA_RESTART: a write or wait blocked on the consumer returns.
    struct sigaction sa = {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A consumer gone shows as EPIPE from write, and the state is saved.
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested()
{
    return g_nStop != 0;
}

bool StdOutIsTerminal()
{
    return ::isatty(1) == 1;
}

bool EnableTerminalColour()
{
    return true;
}

bool OpenShared(QFile *pFile, const QString &strPath)
{
    pFile->setFileName(strPath);
    return pFile->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool StatOpen(QFile &file, FileStat *pStat)
{
    struct stat st;
    if (!file.isOpen() || ::fstat(file.handle(), &st) != 0)
        return false;
    FromStat(st, pStat);
    return true;
}

bool StatPath(const QString &strPath, FileStat *pStat)
{
    struct stat st;
    if (::stat(QFile::encodeName(strPath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    FromStat(st, pStat);
    return true;
}

bool SyncFile(QFile &file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

bool RenameOver(const QString &strFrom, const QString &strTo)
{
    if (::rename(QFile::encodeName(strFrom).constData(), QFile::encodeName(strTo).constData()) != 0)
        return false;
    // The rename itself reaches the disk with the folder.
    const int fd = ::open(QFile::encodeName(QFileInfo(strTo).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    return true;
}

StdOut::StdOut()
{
    struct stat st;
    m_bPipe = ::fstat(1, &st) == 0 && S_ISFIFO(st.st_mode);
    if (m_bPipe) {
        // Written without blocking: while the consumer is slow the run
        // still hands its state on (a write would wait as long as it takes).
        m_nOldFlags = ::fcntl(1, F_GETFL);
        if (m_nOldFlags >= 0)
            (void)::fcntl(1, F_SETFL, m_nOldFlags | O_NONBLOCK);
    }
}

StdOut::~StdOut()
{
    if (m_nOldFlags >= 0)
        (void)::fcntl(1, F_SETFL, m_nOldFlags);
}

qint64 StdOut::limitPipe(qint64 nBytes)
{
    if (!m_bPipe)
        return 0;
#ifdef F_SETPIPE_SZ
    (void)::fcntl(1, F_SETPIPE_SZ, int(qMin<qint64>(nBytes, INT_MAX)));
    const int n = ::fcntl(1, F_GETPIPE_SZ);
    return n > 0 ? n : nBytes;
#else
    return nBytes;
#endif
}

qint64 StdOut::unread() const
{
    // On the write end of a pipe FIONREAD tells what is still in it, also
    // after the reader closed its end.
    int n = 0;
    if (m_bPipe && ::ioctl(1, FIONREAD, &n) == 0 && n > 0)
        return n;
    return 0;
}

qint64 StdOut::write(const char *p, qint64 n, int nWaitMs)
{
    for (;;) {
        const ssize_t r = ::write(1, p, size_t(n));
        if (r >= 0)
            return r;
        if (errno == EINTR) {
            if (StopRequested())
                return -2;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        const int w = PollWith(1, POLLOUT, nWaitMs);
        if (w <= 0)
            return w;
    }
}

bool StdOut::waitGone(int nMs)
{
    return PollWith(-1, 0, nMs) != -1 && !StopRequested();
}

namespace {

// Looks at nothing: the reader's own looks find every change.
class PollWatcher : public Watcher
{
public:
    bool active() const override { return false; }
    void addFolder(const QString &) override {}
    void removeFolder(const QString &) override {}
    bool wait(int nMs, QStringList *, bool *) override
    {
        return PollWith(-1, 0, nMs) >= 0 && !StopRequested();
    }
};

#ifdef Q_OS_LINUX
// inotify: a watch on the root (new day folders, error logs) and one on each
// day folder.
class InotifyWatcher : public Watcher
{
public:
    explicit InotifyWatcher(const QString &strRoot) : m_strRoot(strRoot)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0 && !add(m_strRoot, QString())) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~InotifyWatcher() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool active() const override { return m_fd >= 0; }
    void addFolder(const QString &strDir) override
    {
        const QString strRel = QDir(m_strRoot).relativeFilePath(strDir);
        if (m_fd >= 0 && !m_wdOf.contains(strRel))
            add(strDir, strRel);
    }
    void removeFolder(const QString &strDir) override
    {
        const QString strRel = QDir(m_strRoot).relativeFilePath(strDir);
        const auto it = m_wdOf.find(strRel);
        if (m_fd < 0 || it == m_wdOf.end())
            return;
        (void)::inotify_rm_watch(m_fd, *it);
        m_rel.remove(*it);
        m_wdOf.erase(it);
    }
    bool wait(int nMs, QStringList *pChanged, bool *pbLost) override
    {
        const int w = PollWith(m_fd, POLLIN, nMs);
        if (w < 0)
            return false;
        if (w == 0)
            return !StopRequested();
        alignas(struct inotify_event) char buf[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof(buf));
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n;) {
                const struct inotify_event *e = reinterpret_cast<const struct inotify_event *>(buf + i);
                i += ssize_t(sizeof(struct inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    *pbLost = true;
                    continue;
                }
                const auto it = m_rel.constFind(e->wd);
                if (it == m_rel.cend())
                    continue;
                if (e->mask & IN_IGNORED) {
                    // The folder is gone (the retention sweep), or the root.
                    if (it->isEmpty())
                        *pbLost = true;
                    m_wdOf.remove(*it);
                    m_rel.remove(e->wd);
                    continue;
                }
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    *pbLost = true;
                    continue;
                }
                if (e->len == 0)
                    continue;
                const QString strName = QFile::decodeName(e->name);
                *pChanged << (it->isEmpty() ? strName : *it + QLatin1Char('/') + strName);
            }
        }
        return !StopRequested();
    }

private:
    bool add(const QString &strDir, const QString &strRel)
    {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(strDir).constData(),
                                           IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE
                                               | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0)
            return false; // out of watches: the looks find it, more slowly
        m_rel.insert(wd, strRel);
        m_wdOf.insert(strRel, wd);
        return true;
    }

    QString m_strRoot;
    int m_fd = -1;
    QHash<int, QString> m_rel;  // watch -> folder relative to the root
    QHash<QString, int> m_wdOf;
};
#endif

} // namespace

std::unique_ptr<Watcher> Watcher::create(const QString &strRoot)
{
#ifdef Q_OS_LINUX
    std::unique_ptr<InotifyWatcher> w(new InotifyWatcher(strRoot));
    if (w->active())
        return w;
#else
    (void)strRoot;
#endif
    return std::unique_ptr<Watcher>(new PollWatcher);
}

} // namespace zqlr
