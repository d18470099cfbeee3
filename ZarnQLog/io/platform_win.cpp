// platform_win.cpp -- the platform layer on Windows.
//
// Log files are opened with CreateFileW, not through QFile: a QFile opened
// for appending is a handle placed at the end once, when it is opened, so
// that two processes writing one file overwrite each other, and it does not
// let others rename the file, which a roll-over must do while other
// processes hold it.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601 // FILE_STANDARD_INFO, SetFileInformationByHandle
#endif

#include "platform.h"

#include <QDir>
#include <QFileInfo>
#ifdef QT_STATIC
// Qt's per-thread data: private to QtCore, which is linked into this DLL.
#include <QtCore/private/qcoreapplication_p.h>
#include <QtCore/private/qthread_p.h>
#endif

#include <climits>
#include <mutex>
#include <vector>

#include <windows.h>

namespace zql {

QString ExecutableDir()
{
    // A path may be longer than MAX_PATH: grow until the name fits.
    std::vector<wchar_t> ayPath(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, ayPath.data(), DWORD(ayPath.size()));
        if (n == 0)
            return QString();
        if (n < ayPath.size()) {
            // Qt's form of a path: "/" separators.
            return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(ayPath.data(), int(n))))
                .absolutePath();
        }
        if (ayPath.size() >= 32768)
            return QString();
        ayPath.resize(ayPath.size() * 2);
    }
}

namespace {

// A path for the wide Windows calls. Beyond MAX_PATH only the "\\?\" form
// works, and that form takes absolute, clean paths only.
QString NativePath(const QString &strPath)
{
    QString s = QDir::toNativeSeparators(strPath);
    if (s.startsWith(QLatin1String("\\\\?\\")) || s.startsWith(QLatin1String("\\\\.\\")))
        return s;
    // A relative path counts with the current folder in front of it: the
    // system's limit is on the whole path.
    const bool bAbsolute = QDir::isAbsolutePath(strPath);
    if (bAbsolute && s.size() < MAX_PATH - 12)
        return s;
    const QString strAbs = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(strPath).absoluteFilePath()));
    if (!bAbsolute && strAbs.size() < MAX_PATH - 12)
        return s;
    s = strAbs;
    if (s.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + s.mid(2);
    return QLatin1String("\\\\?\\") + s;
}

inline const wchar_t *W(const QString &s)
{
    return reinterpret_cast<const wchar_t *>(s.utf16());
}

inline HANDLE H(qintptr n)
{
    return reinterpret_cast<HANDLE>(n);
}

// Two one-byte ranges far past any real data, locked by the writers of
// this library only (Windows locks are mandatory, so nobody may ever read or
// write there): one around every append, one for clearing a full file.
constexpr DWORD kLockHigh = 0x40000000; // offset 2^62
constexpr DWORD kAppendLockLow = 0;
constexpr DWORD kFileLockLow = 1;

OVERLAPPED LockRange(DWORD nLow)
{
    OVERLAPPED ov = {};
    ov.Offset = nLow;
    ov.OffsetHigh = kLockHigh;
    return ov;
}

OVERLAPPED At(qint64 nOffset)
{
    OVERLAPPED ov = {};
    ov.Offset = DWORD(quint64(nOffset) & 0xFFFFFFFFu);
    ov.OffsetHigh = DWORD(quint64(nOffset) >> 32);
    return ov;
}

// Writes data at nOffset (or at the file pointer when nOffset < 0, for
// devices); returns how many bytes went out.
qint64 WriteAt(HANDLE h, const char *p, qint64 n, qint64 nOffset)
{
    qint64 nDone = 0;
    while (nDone < n) {
        const DWORD nChunk = DWORD(qMin<qint64>(n - nDone, 1 << 30));
        DWORD nWritten = 0;
        OVERLAPPED ov = At(nOffset + nDone);
        if (!::WriteFile(h, p + nDone, nChunk, &nWritten, nOffset < 0 ? nullptr : &ov) || nWritten == 0)
            break;
        nDone += nWritten;
    }
    return nDone;
}

bool SetEnd(HANDLE h, qint64 nSize)
{
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = nSize;
    return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof(eof)) != 0;
}

} // namespace

#ifdef QT_STATIC
namespace {

// Where the messages also go: one line each, "D<TAB>file<TAB>line<TAB>
// function<TAB>message" in UTF-8, the message's backslashes, line feeds and
// carriage returns escaped as \\, \n and \r.
struct DiagFile {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::mutex mutex; // messages come from the writers' and the direct log's threads
    ~DiagFile()
    {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};

DiagFile &Diag()
{
    // Made during theApp's construction, so gone only after theApp.
    static DiagFile diag;
    return diag;
}

QByteArray Escaped(const QString &strText)
{
    QByteArray out;
    for (char c : strText.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

void DiagHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &strMsg)
{
    static const char szTypes[] = "DWCFI"; // debug, warning, critical, fatal, info
    const char cType = type >= QtDebugMsg && type <= QtInfoMsg ? szTypes[type] : 'D';
    const QString strFile = QString::fromUtf8(ctx.file ? ctx.file : "");
    const QString strFunction = QString::fromUtf8(ctx.function ? ctx.function : "");
    const QString strLine = QStringLiteral("ZarnQLog: ") + strMsg + QStringLiteral(" (") + strFile
        + QLatin1Char(':') + QString::number(ctx.line) + QStringLiteral(", ") + strFunction
        + QStringLiteral(")\n");
    ::OutputDebugStringW(W(strLine));

    DiagFile &diag = Diag();
    if (diag.h == INVALID_HANDLE_VALUE)
        return;
    const QByteArray line = QByteArray(1, cType) + '\t' + strFile.toUtf8() + '\t' + QByteArray::number(ctx.line)
        + '\t' + strFunction.toUtf8() + '\t' + Escaped(strMsg) + '\n';
    // At the process's exit a thread stopped while it wrote a message keeps
    // the lock: the message is dropped rather than the exit hung.
    std::unique_lock<std::mutex> lock(diag.mutex, std::defer_lock);
    if (!ProcessExiting())
        lock.lock();
    else if (!lock.try_lock())
        return;
    DWORD n = 0;
    ::WriteFile(diag.h, line.constData(), DWORD(line.size()), &n, nullptr);
}

} // namespace

void SetUpDiagnostics()
{
    std::vector<wchar_t> ayPath(32768);
    const DWORD n = ::GetEnvironmentVariableW(L"ZARNQLOG_DEBUG_FILE", ayPath.data(), DWORD(ayPath.size()));
    if (n > 0 && n < ayPath.size())
        Diag().h = ::CreateFileW(ayPath.data(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    qInstallMessageHandler(DiagHandler);
}

// Qt gives a thread it did not start its per-thread data when the thread
// first needs it (the first QObject made there: a QDebug's stream, a
// QSettings, a QFile), and for every such thread but the one it takes for
// its main thread it starts a watcher thread that waits for those threads
// to end. That watcher runs code of this DLL: when the host unloads the DLL
// while a thread that called it lives on, the watcher wakes into unmapped
// memory as that thread ends, and the host crashes. So the data is made
// here, before any Qt work, the way Qt makes its main thread's (nothing
// watches it), and handed back when the thread ends (DllMain below), as the
// watcher would have done.
namespace {

// Which threads got their data here: only those are handed back here (one
// Qt made and watches is the watcher's).
struct MetThreads {
    DWORD nTls = ::TlsAlloc();
    ~MetThreads()
    {
        if (nTls != TLS_OUT_OF_INDEXES)
            ::TlsFree(nTls);
    }
};

MetThreads &Met()
{
    static MetThreads met;
    return met;
}

// At the end of a host thread: what the watcher does for a thread it saw
// end, done by the thread itself.
void ReleaseHostThread()
{
    const DWORD nTls = Met().nTls;
    if (nTls == TLS_OUT_OF_INDEXES)
        return;
    QThreadData *data = static_cast<QThreadData *>(::TlsGetValue(nTls));
    if (!data || data != QThreadData::current(false))
        return;
    ::TlsSetValue(nTls, nullptr);
    QThreadPrivate::finish(data->thread.loadAcquire());
    data->deref();
    QThreadData::clearCurrentThreadData();
}

} // namespace

void MeetHostThread()
{
    if (Q_LIKELY(QThreadData::current(false)))
        return;
    const DWORD nTls = Met().nTls;
    // At the process's exit nothing is unloaded any more, and a thread
    // stopped inside this function may hold the lock.
    if (nTls == TLS_OUT_OF_INDEXES || ProcessExiting())
        return;
    static std::mutex mutex; // the main thread's slot is lent to one thread at a time
    std::lock_guard<std::mutex> lock(mutex);
    QThread *pMain = QCoreApplicationPrivate::theMainThread.loadAcquire();
    QCoreApplicationPrivate::theMainThread.storeRelease(nullptr);
    QThreadData *data = nullptr;
    try {
        data = QThreadData::current(true);
    } catch (...) {
        // Out of memory: Qt makes the data later, watched as before.
    }
    QCoreApplicationPrivate::theMainThread.storeRelease(pMain);
    ::TlsSetValue(nTls, data);
}
#else
void SetUpDiagnostics()
{
    // The library shares the host's QtCore: its qDebug messages reach the
    // host's message handler.
}
#endif

// Opens a log file (nDisposition: OPEN_ALWAYS, or CREATE_NEW for a new one
// only), sharing everything; not inheritable: a child process of the host
// must not hold the file. INVALID_HANDLE_VALUE on failure.
static HANDLE OpenHandle(const QString &strPath, DWORD nDisposition)
{
    if (strPath.isEmpty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(W(NativePath(strPath)), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, nDisposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool OsFile::Open(const QString &strPath, const char *)
{
    // Windows names are UTF-16: the path's own bytes are of no use here.
    Close();
    HANDLE h = OpenHandle(strPath, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    m_nHandle = reinterpret_cast<qintptr>(h);
    s_nOpen.fetch_add(1, std::memory_order_relaxed);
    return true;
}

OsFile::CreateResult OsFile::Create(const QString &strPath)
{
    Close();
    HANDLE h = OpenHandle(strPath, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD nError = ::GetLastError();
        return (nError == ERROR_FILE_EXISTS || nError == ERROR_ALREADY_EXISTS) ? NameTaken : CreateFailed;
    }
    m_nHandle = reinterpret_cast<qintptr>(h);
    s_nOpen.fetch_add(1, std::memory_order_relaxed);
    return Created;
}

void OsFile::Close()
{
    // Windows releases a closed handle's locks in its own time, meanwhile
    // another process would wait for them: give them up first.
    if (m_bLocked)
        Unlock();
    if (m_nHandle != -1) {
        ::CloseHandle(H(m_nHandle));
        s_nOpen.fetch_sub(1, std::memory_order_relaxed);
    }
    m_nHandle = -1;
}

bool OsFile::Size(qint64 &nSize) const
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(H(m_nHandle), &size))
        return false;
    nSize = size.QuadPart;
    return true;
}

bool OsFile::Stat(OpenFileState &state) const
{
    FILE_STANDARD_INFO info;
    if (!::GetFileInformationByHandleEx(H(m_nHandle), FileStandardInfo, &info, sizeof(info)))
        return false;
    state.nSize = info.EndOfFile.QuadPart;
    // Deleted while open: pending until the last handle closes, or gone
    // from the folder at once where the system deletes the POSIX way.
    state.bUnlinked = info.DeletePending || info.NumberOfLinks == 0;
    return true;
}

int OsFile::ByteAt(qint64 nOffset) const
{
    unsigned char c;
    DWORD n = 0;
    OVERLAPPED ov = At(nOffset);
    if (!::ReadFile(H(m_nHandle), &c, 1, &n, &ov) || n != 1)
        return -1;
    return int(c);
}

bool OsFile::IsAt(const QString &strPath) const
{
    BY_HANDLE_FILE_INFORMATION infoOpen, infoPath;
    if (!::GetFileInformationByHandle(H(m_nHandle), &infoOpen))
        return true; // cannot tell: treat the path as ours
    const QString strNative = NativePath(strPath);
    HANDLE h = ::CreateFileW(W(strNative), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const BOOL bOk = ::GetFileInformationByHandle(h, &infoPath);
    ::CloseHandle(h);
    if (!bOk)
        return false;
    // Wine reports the volume serial 0 for a handle whose file was renamed
    // since it was opened: compare volumes only where both are known.
    const bool bSameVolume = infoOpen.dwVolumeSerialNumber == infoPath.dwVolumeSerialNumber
        || infoOpen.dwVolumeSerialNumber == 0 || infoPath.dwVolumeSerialNumber == 0;
    return bSameVolume && infoOpen.nFileIndexHigh == infoPath.nFileIndexHigh
        && infoOpen.nFileIndexLow == infoPath.nFileIndexLow;
}

qint64 OsFile::ReadAt(qint64 nOffset, char *p, qint64 n) const
{
    qint64 nDone = 0;
    while (nDone < n) {
        const DWORD nChunk = DWORD(qMin<qint64>(n - nDone, 1 << 30));
        DWORD nRead = 0;
        OVERLAPPED ov = At(nOffset + nDone);
        if (!::ReadFile(H(m_nHandle), p + nDone, nChunk, &nRead, &ov) || nRead == 0)
            break;
        nDone += nRead;
    }
    return nDone;
}

ZQL_FLAT qint64 OsFile::Append(const char *p, qint64 n, const qint64 *ayEnds, int nEnds, qint64 *pnStart)
{
    // Windows itself puts every write of a handle opened with FILE_APPEND_DATA
    // at the end of the file, but Wine emulates that with a move to the end
    // and a write, between which another process can write: lines were lost
    // there. A lock among all writers around "find the end, write there" is
    // sound on both, and under it a short write can be taken back without
    // cutting another writer's line.
    HANDLE h = H(m_nHandle);
    OVERLAPPED ovLock = LockRange(kAppendLockLow);
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ovLock)) {
        // Not a disk file (a device such as NUL: no end to find), or a file
        // system without byte-range locks: the end as found, not wherever
        // the handle happens to stand (the start, for a handle just opened).
        LARGE_INTEGER size;
        const qint64 nAt = ::GetFileSizeEx(h, &size) ? qint64(size.QuadPart) : -1;
        if (WriteAt(h, p, n, nAt) != n)
            return 0;
        if (pnStart)
            *pnStart = nAt;
        return n;
    }
    qint64 nKept = 0;
    LARGE_INTEGER size;
    if (::GetFileSizeEx(h, &size)) {
        const qint64 nEnd = size.QuadPart;
        const qint64 nDone = WriteAt(h, p, n, nEnd);
        if (nDone == n) {
            nKept = n;
            if (pnStart)
                *pnStart = nEnd;
        } else {
            for (int i = 0; i < nEnds && ayEnds[i] <= nDone; ++i)
                nKept = ayEnds[i];
            if (nDone > nKept)
                SetEnd(h, nEnd + nKept);
        }
    }
    ::UnlockFileEx(h, 0, 1, 0, &ovLock);
    return nKept;
}

bool OsFile::LookOpen(FileLook &look) const
{
    OpenFileState st;
    if (!Stat(st))
        return false;
    look.bMoved = false;
    look.nSize = st.nSize;
    look.bDeleted = st.bUnlinked;
    return true;
}

bool OsFile::Look(const QString &strPath, FileLook &look) const
{
    if (!LookOpen(look))
        return false;
    look.bMoved = !look.bDeleted && !IsAt(strPath);
    // Deleted between the two looks, it would pass for a move: look at the
    // open file once more.
    FileLook again;
    if (look.bMoved && LookOpen(again) && again.bDeleted)
        look = again;
    return true;
}

bool OsFile::Truncate()
{
    // Under the appends' lock: an append that had found the old end would
    // otherwise write there, past the new one, and leave zeros before it.
    HANDLE h = H(m_nHandle);
    OVERLAPPED ovLock = LockRange(kAppendLockLow);
    const bool bLocked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ovLock) != 0;
    const bool bDone = SetEnd(h, 0);
    if (bLocked)
        ::UnlockFileEx(h, 0, 1, 0, &ovLock);
    return bDone;
}

bool OsFile::Lock()
{
    OVERLAPPED ov = LockRange(kFileLockLow);
    m_bLocked = ::LockFileEx(H(m_nHandle), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov) != 0;
    return m_bLocked;
}

void OsFile::Unlock()
{
    OVERLAPPED ov = LockRange(kFileLockLow);
    ::UnlockFileEx(H(m_nHandle), 0, 1, 0, &ov);
    m_bLocked = false;
}

void PathProbe::SetPath(const QString &strPath)
{
    m_strPath = strPath;
    const QString strNative = NativePath(strPath);
    m_baNative = QByteArray(reinterpret_cast<const char *>(strNative.utf16()),
                            int((strNative.size() + 1) * sizeof(wchar_t)));
}

namespace {

// A file time (100 ns since 1601) as nanoseconds since the epoch.
qint64 EpochNs(LONGLONG n100ns)
{
    constexpr qint64 kEpochTo1601 = 116444736000000000LL; // in 100 ns
    return (qint64(n100ns) - kEpochTo1601) * 100;
}

} // namespace

PathProbe::Look PathProbe::LookAt(PathStamp &stamp) const
{
    // A handle without access rights (it opens no data and blocks no one)
    // for the file's index; a folder needs the backup flag to be opened.
    const wchar_t *szPath = reinterpret_cast<const wchar_t *>(m_baNative.constData());
    HANDLE h = ::CreateFileW(szPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD nError = ::GetLastError();
        return (nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND) ? Absent : Unknown;
    }
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO times; // the change time is only here
    const bool bInfo = ::GetFileInformationByHandle(h, &info) != 0
                       && ::GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof(times)) != 0;
    const DWORD nType = ::GetFileType(h);
    ::CloseHandle(h);
    if (!bInfo)
        return Unknown;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || nType != FILE_TYPE_DISK)
        return Other;
    stamp.nVolume = info.dwVolumeSerialNumber;
    stamp.nIndex = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.nSize = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.nModifiedNs = EpochNs(times.LastWriteTime.QuadPart);
    stamp.nChangedNs = EpochNs(times.ChangeTime.QuadPart);
    return File;
}

RenameResult RenameNoReplace(const QString &strFrom, const QString &strTo)
{
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces strTo. It
    // succeeds while other processes hold the file, as long as every one of
    // them allowed deletion, which this library's handles all do.
    const QString strNativeFrom = NativePath(strFrom);
    const QString strNativeTo = NativePath(strTo);
    if (::MoveFileExW(W(strNativeFrom), W(strNativeTo), 0))
        return RenameDone;
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) // a missing folder is ERROR_PATH_NOT_FOUND
        return RenameSourceGone;
    return (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) ? RenameTargetExists : RenameRefused;
}

// QDateTime::currentDateTime() reads GetLocalTime here, the fields of the
// system's zone; converting a given time through the C runtime instead
// would follow a TZ variable (which the runtime parses its own way).
bool ToLocalFields(qint64 nSec, LocalFields &f)
{
    constexpr qint64 kEpochTo1601 = 11644473600LL; // seconds
    if (nSec < -kEpochTo1601 || nSec > (LLONG_MAX / 10000000LL) - kEpochTo1601)
        return false;
    const quint64 n100ns = quint64(nSec + kEpochTo1601) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = DWORD(n100ns);
    ft.dwHighDateTime = DWORD(n100ns >> 32);
    // With the zone's present offset, as GetLocalTime applies it.
    FILETIME ftLocal;
    SYSTEMTIME local;
    if (!::FileTimeToLocalFileTime(&ft, &ftLocal) || !::FileTimeToSystemTime(&ftLocal, &local))
        return false;
    f = LocalFields{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
    return true;
}

QString EnvironmentValue(const wchar_t *szName)
{
    std::vector<wchar_t> ayValue(256);
    for (;;) {
        const DWORD n = ::GetEnvironmentVariableW(szName, ayValue.data(), DWORD(ayValue.size()));
        if (n == 0)
            return QString();
        if (n < ayValue.size())
            return QString::fromWCharArray(ayValue.data(), int(n));
        ayValue.resize(n); // n counts the terminating zero here
    }
}

int OpenFileBound()
{
    // Handles have no small limit here; the bound is kept all the same.
    return 256;
}

bool ProcessExiting()
{
    // ntdll's own answer, true from the moment the process's exit began.
    using Fn = BOOLEAN(WINAPI *)();
    static const Fn pfn = reinterpret_cast<Fn>(
        reinterpret_cast<void *>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return pfn && pfn();
}

} // namespace zql

#ifdef QT_STATIC
// The C runtime's entry point calls this; only a thread's end matters here.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_THREAD_DETACH)
        zql::ReleaseHostThread();
    return TRUE;
}
#endif
