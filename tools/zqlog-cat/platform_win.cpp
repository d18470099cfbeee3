// platform_win.cpp -- zqlog-cat's system calls on Windows: files opened
// sharing delete, identities from GetFileInformationByHandle, changes from
// ReadDirectoryChangesW.
#include "platform.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace zqlr {

namespace {

volatile std::sig_atomic_t g_nStop = 0;

extern "C" void OnStop(int)
{
    g_nStop = 1;
}

// A path for CreateFileW: beyond MAX_PATH only the "\\?\" form of an
// absolute path works (QFile adds it by itself).
QString NativePath(const QString &strPath)
{
    const QString s = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(strPath).absoluteFilePath()));
    if (s.size() < MAX_PATH - 12 || s.startsWith(QLatin1String("\\\\?\\")))
        return s;
    if (s.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + s.mid(2);
    return QLatin1String("\\\\?\\") + s;
}

const wchar_t *W(const QString &s)
{
    return reinterpret_cast<const wchar_t *>(s.utf16());
}

bool FromHandle(HANDLE h, FileStat *pStat)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    pStat->nSize = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    pStat->nMtime = qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    pStat->id.nVolume = info.dwVolumeSerialNumber;
    pStat->id.nIndex = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    pStat->id.bValid = true;
    return true;
}

// Waits up to nMs in short slices, so that a stop is seen at once.
bool PauseMs(int nMs)
{
    for (int n = 0; n < nMs && !StopRequested(); n += 10)
        QThread::msleep(DWORD(qMin(10, nMs - n)));
    return !StopRequested();
}

} // namespace

void InstallStopHandlers()
{
    std::signal(SIGINT, OnStop);
    std::signal(SIGTERM, OnStop);
}

bool StopRequested()
{
    return g_nStop != 0;
}

bool StdOutIsTerminal()
{
    DWORD nMode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &nMode) != 0;
}

bool EnableTerminalColour()
{
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
    // Windows 10 and later; an older console shows the escapes as text.
    const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD nMode = 0;
    if (!::GetConsoleMode(h, &nMode))
        return false;
    return (nMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) || ::SetConsoleMode(h, nMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool OpenShared(QFile *pFile, const QString &strPath)
{
    // QFile does not share delete: a roll-over must rename the file while
    // the reader holds it.
    const HANDLE h = ::CreateFileW(W(NativePath(strPath)), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return false;
    }
    if (!pFile->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return false;
    }
    return true;
}

bool StatOpen(QFile &file, FileStat *pStat)
{
    return file.isOpen() && FromHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle())), pStat);
}

bool StatPath(const QString &strPath, FileStat *pStat)
{
    const HANDLE h = ::CreateFileW(W(NativePath(strPath)), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool bOk = FromHandle(h, pStat);
    ::CloseHandle(h);
    return bOk;
}

bool SyncFile(QFile &file)
{
    return file.flush() && ::_commit(file.handle()) == 0;
}

bool RenameOver(const QString &strFrom, const QString &strTo)
{
    return ::MoveFileExW(W(QDir::toNativeSeparators(strFrom)), W(QDir::toNativeSeparators(strTo)),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
           != 0;
}

// The unread bytes of a pipe cannot be told from its write end
// (PeekNamedPipe answers on the read end only): written counts as read.
StdOut::StdOut() = default;
StdOut::~StdOut() = default;

qint64 StdOut::limitPipe(qint64 nBytes)
{
    return nBytes;
}

qint64 StdOut::unread() const
{
    return 0;
}

qint64 StdOut::write(const char *p, qint64 n, int)
{
    // Through the C runtime in text mode, as a Windows program's output is.
    if (StopRequested())
        return -2;
    if (std::fwrite(p, 1, size_t(n), stdout) != size_t(n) || std::fflush(stdout) != 0)
        return -1;
    return n;
}

bool StdOut::waitGone(int nMs)
{
    return PauseMs(nMs);
}

namespace {

// One ReadDirectoryChangesW on the root with its subfolders, kept pending.
class DirWatcher : public Watcher
{
public:
    explicit DirWatcher(const QString &strRoot)
    {
        m_h = ::CreateFileW(W(NativePath(strRoot)), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        m_ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (m_h != INVALID_HANDLE_VALUE && m_ov.hEvent && issue())
            return;
        close();
    }
    ~DirWatcher() override { close(); }
    bool active() const override { return m_h != INVALID_HANDLE_VALUE; }
    void addFolder(const QString &) override {} // the subtree is watched
    void removeFolder(const QString &) override {}
    bool wait(int nMs, QStringList *pChanged, bool *pbLost) override
    {
        for (int n = 0;; n += 10) {
            if (StopRequested())
                return false;
            const DWORD r = ::WaitForSingleObject(m_ov.hEvent, DWORD(qMax(0, qMin(10, nMs - n))));
            if (r == WAIT_OBJECT_0)
                break;
            if (n >= nMs)
                return true;
        }
        DWORD nBytes = 0;
        if (!::GetOverlappedResult(m_h, &m_ov, &nBytes, FALSE) || nBytes == 0) {
            *pbLost = true; // the buffer overflowed
        } else {
            for (DWORD i = 0;;) {
                const FILE_NOTIFY_INFORMATION *e = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(m_buf + i);
                const QString strName = QString::fromWCharArray(e->FileName, int(e->FileNameLength / sizeof(WCHAR)));
                *pChanged << QDir::fromNativeSeparators(strName);
                if (e->NextEntryOffset == 0)
                    break;
                i += e->NextEntryOffset;
            }
        }
        ::ResetEvent(m_ov.hEvent);
        if (!issue()) {
            *pbLost = true;
            close();
        }
        return !StopRequested();
    }

private:
    bool issue()
    {
        return ::ReadDirectoryChangesW(m_h, m_buf, sizeof(m_buf), TRUE,
                                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME
                                           | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE,
                                       nullptr, &m_ov, nullptr)
               != 0;
    }
    void close()
    {
        if (m_h != INVALID_HANDLE_VALUE) {
            ::CancelIo(m_h);
            ::CloseHandle(m_h);
            m_h = INVALID_HANDLE_VALUE;
        }
        if (m_ov.hEvent) {
            ::CloseHandle(m_ov.hEvent);
            m_ov.hEvent = nullptr;
        }
    }

    HANDLE m_h = INVALID_HANDLE_VALUE;
    OVERLAPPED m_ov = {};
    alignas(DWORD) char m_buf[65536];
};

// Without notifications: the reader's own looks find every change.
class PollWatcher : public Watcher
{
public:
    bool active() const override { return false; }
    void addFolder(const QString &) override {}
    void removeFolder(const QString &) override {}
    bool wait(int nMs, QStringList *, bool *) override { return PauseMs(nMs); }
};

} // namespace

std::unique_ptr<Watcher> Watcher::create(const QString &strRoot)
{
    std::unique_ptr<DirWatcher> w(new DirWatcher(strRoot));
    if (w->active())
        return w;
    return std::unique_ptr<Watcher>(new PollWatcher);
}

} // namespace zqlr
