// cursor.cpp -- the state file of --state and the output that knows what
// its consumer has read.
#include "cursor.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zqlr {

namespace {

volatile std::sig_atomic_t g_nStop = 0;

extern "C" void OnStop(int)
{
    g_nStop = 1;
}

// A cursor whose file no run has found for this long is dropped: the file
// is gone (the retention sweep removes old day folders).
constexpr qint64 kForgetMs = 48LL * 3600 * 1000;

bool SyncAndReplace(QFile &tmp, const QString &strTo)
{
    if (!tmp.flush())
        return false;
#ifdef Q_OS_WIN
    if (::_commit(tmp.handle()) != 0)
        return false;
    tmp.close();
    return ::MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(tmp.fileName()).utf16()),
                         reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(strTo).utf16()),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
           != 0;
#else
    if (::fsync(tmp.handle()) != 0)
        return false;
    tmp.close();
    if (::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(strTo).constData()) != 0)
        return false;
    // The rename itself reaches the disk with the folder.
    const int fd = ::open(QFile::encodeName(QFileInfo(strTo).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    return true;
#endif
}

} // namespace

QByteArray HeadHash(const QByteArray &head)
{
    return QCryptographicHash::hash(head, QCryptographicHash::Sha1).toHex();
}

void InstallStopHandlers()
{
#ifdef Q_OS_WIN
    std::signal(SIGINT, OnStop);
    std::signal(SIGTERM, OnStop);
#else
    // Without SA_RESTART: a write blocked on a full pipe returns at once.
    struct sigaction sa = {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A consumer gone shows as EPIPE from write, and the state is saved.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool StopRequested()
{
    return g_nStop != 0;
}

StateStore::StateStore(const QString &strPath) : m_strPath(QFileInfo(strPath).absoluteFilePath()) {}

StateStore::~StateStore() = default;

bool StateStore::open(QString *pstrError)
{
    m_lock.reset(new QLockFile(m_strPath + QStringLiteral(".lock")));
    // A run being stopped may still be saving; a lock whose process is
    // gone is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(60000)) {
        *pstrError = QStringLiteral("state file in use by another run: ") + m_strPath;
        return false;
    }
    QFile f(m_strPath);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        *pstrError = QStringLiteral("cannot read the state file: ") + m_strPath;
        return false;
    }
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject()
        || doc.object().value(QStringLiteral("version")).toInt() != 1) {
        *pstrError = QStringLiteral("not a state file of zqlog-cat: ") + m_strPath;
        return false;
    }
    for (const QJsonValue &v : doc.object().value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = v.toObject();
        Cursor c;
        c.id.nVolume = o.value(QStringLiteral("volume")).toString().toULongLong();
        c.id.nIndex = o.value(QStringLiteral("index")).toString().toULongLong();
        c.id.bValid = true;
        c.strRel = o.value(QStringLiteral("file")).toString();
        c.nOffset = qint64(o.value(QStringLiteral("offset")).toDouble());
        c.strLastTime = o.value(QStringLiteral("last_time")).toString();
        c.nLastType = o.value(QStringLiteral("last_type")).toInt();
        c.nHeadLen = qint64(o.value(QStringLiteral("head_len")).toDouble());
        c.headHash = o.value(QStringLiteral("head_sha1")).toString().toLatin1();
        c.nSeenMs = qint64(o.value(QStringLiteral("seen")).toDouble());
        if (c.nOffset < 0 || c.nHeadLen < 0 || c.nHeadLen > kHeadLen) {
            *pstrError = QStringLiteral("not a state file of zqlog-cat: ") + m_strPath;
            return false;
        }
        m_cursors.insert(c.id, c);
    }
    return true;
}

bool StateStore::headAgrees(const Cursor &c, qint64 nSize, const QByteArray &head) const
{
    if (nSize < c.nOffset || head.size() != c.nHeadLen)
        return false;
    return HeadHash(head) == c.headHash;
}

void StateStore::apply(const Cursor &c)
{
    Cursor &to = m_cursors[c.id];
    const qint64 nSeen = qMax(to.nSeenMs, c.nSeenMs);
    to = c;
    to.nSeenMs = nSeen ? nSeen : QDateTime::currentMSecsSinceEpoch();
    m_bDirty = true;
}

bool StateStore::save(qint64 nMinGapMs)
{
    const qint64 nNow = QDateTime::currentMSecsSinceEpoch();
    if (!m_bDirty || (nMinGapMs > 0 && nNow - m_nSavedAtMs < nMinGapMs))
        return true;
    QJsonArray files;
    for (auto it = m_cursors.begin(); it != m_cursors.end();) {
        if (nNow - it->nSeenMs > kForgetMs) {
            it = m_cursors.erase(it);
            continue;
        }
        QJsonObject o;
        o.insert(QStringLiteral("volume"), QString::number(it->id.nVolume));
        o.insert(QStringLiteral("index"), QString::number(it->id.nIndex));
        o.insert(QStringLiteral("file"), it->strRel);
        o.insert(QStringLiteral("offset"), double(it->nOffset));
        o.insert(QStringLiteral("last_time"), it->strLastTime);
        o.insert(QStringLiteral("last_type"), it->nLastType);
        o.insert(QStringLiteral("head_len"), double(it->nHeadLen));
        o.insert(QStringLiteral("head_sha1"), QString::fromLatin1(it->headHash));
        o.insert(QStringLiteral("seen"), double(it->nSeenMs));
        files.append(o);
        ++it;
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("files"), files);
    QFile tmp(m_strPath + QStringLiteral(".tmp"));
    bool bOk = tmp.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (bOk) {
        const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Compact) + '\n';
        bOk = tmp.write(data) == data.size() && SyncAndReplace(tmp, m_strPath);
    }
    if (!bOk) {
        std::fprintf(stderr, "zqlog-cat: cannot save the state file %s\n", m_strPath.toLocal8Bit().constData());
        tmp.remove();
        return false;
    }
    m_bDirty = false;
    m_nSavedAtMs = nNow;
    return true;
}

Output::Output(StateStore *pStore, qint64 nHoldBack) : m_pStore(pStore)
{
#ifndef Q_OS_WIN
    struct stat st;
    m_bPipe = ::fstat(1, &st) == 0 && S_ISFIFO(st.st_mode);
    if (m_bPipe && pStore && nHoldBack > 0) {
        // A reader reads at most a pipe-full at a time: with the pipe no
        // larger than the hold-back, what it has read and not handled
        // stays within it (the system makes it at least a page).
#ifdef F_SETPIPE_SZ
        (void)::fcntl(1, F_SETPIPE_SZ, int(qMin<qint64>(nHoldBack, INT_MAX)));
        const int nPipe = ::fcntl(1, F_GETPIPE_SZ);
        m_nHoldBack = qMax<qint64>(nHoldBack, nPipe > 0 ? nPipe : 0);
#else
        m_nHoldBack = nHoldBack;
#endif
    }
#else
    (void)nHoldBack; // the bytes still in a pipe are not known here
#endif
}

void Output::add(const QByteArray &bytes, const Cursor *pCursor)
{
    m_buf += bytes;
    m_nQueued += bytes.size();
    if (pCursor && m_pStore)
        m_pending.emplace_back(m_nQueued, *pCursor);
    if (m_buf.size() >= 16384)
        flush();
}

bool Output::stopped() const
{
    return m_bGone || StopRequested();
}

bool Output::flush()
{
    if (stopped())
        return false;
#ifdef Q_OS_WIN
    // Written through the C runtime in text mode, as before; how much of
    // it a consumer has read is not known, so written counts as read.
    if (!m_buf.isEmpty()) {
        if (std::fwrite(m_buf.constData(), 1, size_t(m_buf.size()), stdout) != size_t(m_buf.size())
            || std::fflush(stdout) != 0)
            m_bGone = true;
        else
            m_nWritten += m_buf.size();
        m_buf.clear();
    }
#else
    qint64 nDone = 0;
    while (nDone < m_buf.size()) {
        const ssize_t n = ::write(1, m_buf.constData() + nDone, size_t(m_buf.size() - nDone));
        if (n > 0) {
            nDone += n;
            m_nWritten += n;
            continue;
        }
        if (n < 0 && errno == EINTR && !StopRequested())
            continue;
        if (!(n < 0 && errno == EINTR))
            m_bGone = true;
        break;
    }
    m_buf.remove(0, int(nDone));
#endif
    advance();
    return !stopped();
}

qint64 Output::unread() const
{
#ifndef Q_OS_WIN
    // On the write end of a pipe FIONREAD tells what is still in it, also
    // after the reader closed its end.
    int n = 0;
    if (m_bPipe && ::ioctl(1, FIONREAD, &n) == 0 && n > 0)
        return n;
#endif
    return 0;
}

void Output::advance(bool bAll)
{
    if (m_pending.empty())
        return;
    const qint64 nRead = m_nWritten - unread() - (bAll ? 0 : m_nHoldBack);
    while (!m_pending.empty() && m_pending.front().first <= nRead) {
        m_pStore->apply(m_pending.front().second);
        m_pending.pop_front();
    }
}

bool Output::pause(int nMs)
{
#ifdef Q_OS_WIN
    for (int n = 0; n < nMs && !stopped(); n += 10)
        QThread::msleep(10);
#else
    if (!stopped()) {
        // POLLERR on the write end of a pipe: the reader has closed it.
        struct pollfd pfd = {1, 0, 0};
        if (::poll(&pfd, 1, nMs) > 0 && (pfd.revents & (POLLERR | POLLHUP)))
            m_bGone = true;
    }
#endif
    return !stopped();
}

void Output::drain()
{
    flush();
    while (!stopped() && !m_pending.empty()) {
        advance();
        if (m_pending.empty() || unread() == 0)
            break;
        pause(20);
    }
    // Read to the end, the reader still there and this run not stopped:
    // the reader has it all and sees the end of it.
    advance(!stopped() && unread() == 0);
}

} // namespace zqlr
