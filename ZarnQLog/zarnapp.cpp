// zarnapp.cpp -- the application object: the channel registry, its lock,
// the log root, and load and unload.
#include "zarnqlog.h"
#include "io/clock.h"
#include "io/diag.h"
#include "io/logtext.h"
#include "io/platform.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <thread>

// Built at load in this order and destroyed in the reverse one; both live in
// this file so that the order is the order of definition.
const QString gstrFirstChar = QLatin1Char(' ') + QString(88, QLatin1Char('='));
CZarnApp theApp;
std::atomic<bool> gbAppClosed{false}; // constant-initialised: there before theApp, never torn down

namespace {

void MarkClosed()
{
    gbAppClosed.store(true, std::memory_order_release);
}

} // namespace

// REQUIRES m_mutexApp. The objects the record path makes at its first use
// (Qt's among them) are torn down at the process's exit in the reverse
// order of their making, before theApp, while host threads may still
// write. A hook registered after them runs before they go, and closes the
// door first; it is set at the second record, after the first one's work.
void CZarnApp::HookExit()
{
    if (++m_nExitHook == 2) {
        // A static's destructor is the hook: it runs at exit and at unload
        // alike, in the reverse order of construction.
        struct Door {
            ~Door() { MarkClosed(); }
        };
        static Door door;
        (void)door;
    }
}

// REQUIRES m_mutexApp, which it gives up when the library is closing.
ZQL_HOT bool CZarnApp::ClosedUnderLock()
{
    if (Q_LIKELY(!gbAppClosed.load(std::memory_order_relaxed)))
        return false;
    UnlockApp();
    return true;
}

// The application mutex guards the registry, the dispatch of a record to
// its channel and the re-read of Debug.ini: all short, while the file work
// happens in the channel's writer. So a waiter spins a little before it
// sleeps on the mutex, watching a flag rather than trying the mutex (a
// failed try is dearer, and a sleeping waiter costs the holder a wake-up).
ZQL_HOT void CZarnApp::LockApp()
{
    for (int i = 0; i < 4000; ++i) {
        if (!m_bAppHeld.load(std::memory_order_relaxed) && m_mutexApp.tryLock()) {
            m_bAppHeld.store(true, std::memory_order_relaxed);
            return;
        }
        zql::CpuRelax();
    }
    m_mutexApp.lock();
    m_bAppHeld.store(true, std::memory_order_relaxed);
}

ZQL_HOT void CZarnApp::UnlockApp()
{
    m_bAppHeld.store(false, std::memory_order_relaxed);
    m_mutexApp.unlock();
}

CZarnApp::CZarnApp()
    : m_nLogSaveDay(180),
      m_nWriteLogNum(0),
      m_nServerLog(0),
      m_nMergeDebugLog(1),
      m_nDebug(0)
{
    zql::MeetHostThread();
    zql::SetUpDiagnostics();
    // Made now, torn down only after this object (see gbAppClosed).
    zql::PrepareRecordPath();
    PrepareFileLog();
    CZarnLog::PrepareFileTable();
    // Without a Qt application object Qt knows no application directory;
    // the executable's folder keeps the log tree beside the host instead of
    // at the root of the file system.
    if (QCoreApplication::instance())
        m_strAppDir = QCoreApplication::applicationDirPath();
    else
        m_strAppDir = zql::ExecutableDir();
    // An installation may put the log tree elsewhere (a service under
    // /var/log/<name>/); read once, so that the tree never moves while the
    // host runs. Debug.ini stays beside the executable.
    const QString strRoot = zql::EnvironmentValue(L"ZARNQLOG_LOG_DIR");
    if (strRoot.isEmpty()) {
        m_strLogDir = m_strAppDir + QStringLiteral("/Log/");
    } else {
        // Absolute now: a later change of the current folder must not move
        // the tree. Its parents are made too: the operator named this one.
        m_strLogDir = QDir::cleanPath(QDir(QDir::fromNativeSeparators(strRoot)).absolutePath());
        if (!m_strLogDir.endsWith(QLatin1Char('/')))
            m_strLogDir += QLatin1Char('/');
        m_bLogDirWithParents = true;
        ZQL_DEBUG("ZARNQLOG_LOG_DIR：", m_strLogDir);
    }
    m_nLogDirTryMs.store(zql::MonotonicMs(), std::memory_order_relaxed);
    MakeLogDir();
    GetDebugConfig();
}

// Makes the log root where it is missing (ZARNQLOG_LOG_DIR's with its
// parents); says "文件夹创建失败：" when that fails.
void CZarnApp::MakeLogDir()
{
    if (!m_bLogDirWithParents) {
        CreateDir(m_strLogDir);
        return;
    }
    if (!QDir().exists(m_strLogDir) && !QDir().mkpath(m_strLogDir))
        ZQL_DEBUG("文件夹创建失败：", m_strLogDir);
}

bool CZarnApp::KeepLogDir()
{
    if (QFileInfo(m_strLogDir).isDir())
        return true;
    // One attempt a second among all writers: the others fail as before.
    const qint64 nNow = zql::MonotonicMs();
    qint64 nLast = m_nLogDirTryMs.load(std::memory_order_relaxed);
    if (nNow - nLast < 1000 || !m_nLogDirTryMs.compare_exchange_strong(nLast, nNow, std::memory_order_relaxed))
        return false;
    MakeLogDir();
    if (QFileInfo(m_strLogDir).isDir())
        return true;
    // Something else of that name (a plain file) passes for the folder
    // with CreateDir, and says nothing.
    if (!m_bLogDirWithParents && QFileInfo::exists(m_strLogDir.chopped(1)))
        ZQL_DEBUG("文件夹创建失败：", m_strLogDir);
    return false;
}

CZarnApp::~CZarnApp()
{
    MarkClosed();
    // The unloading thread may never have called in.
    zql::MeetHostThread();
    CloseFileLog();
    Release();
}

int CZarnApp::Initial(QString strLogName)
{
    InitialEx(strLogName, m_nServerLog.load(std::memory_order_relaxed));
    return 1;
}

int CZarnApp::InitialEx(QString strLogName, int nServerLog)
{
    LockApp();
    if (ClosedUnderLock())
        return 0;
    if (m_strHasDeleteLogDate.isEmpty())
        DeleteLog();

    CZarnLog *log = new (std::nothrow) CZarnLog;
    if (!log) {
        UnlockApp();
        return 0;
    }
    log->Initial(strLogName, nServerLog, m_nMergeDebugLog);

    // Names are unique and compared case-sensitively; the first registration
    // of a name keeps its variant and merge switch.
    if (m_hashZarnLog.contains(strLogName)) {
        delete log;
    } else {
        m_ayZarnLog.append(log);
        m_hashZarnLog.insert(strLogName, log);
        log->m_baNameUtf8 = strLogName.toUtf8();
        m_hashUtf8.emplace(std::string_view(log->m_baNameUtf8.constData(), size_t(log->m_baNameUtf8.size())),
                           log);
    }
    UnlockApp();
    return 1;
}

// REQUIRES m_mutexApp. Every record counts towards the next re-read of
// Debug.ini, so that an installation can switch debug records on or off
// while the host runs.
ZQL_HOT void CZarnApp::CountRecord()
{
    if (m_nWriteLogNum > 100) {
        m_nWriteLogNum = 0;
        GetDebugConfig();
    }
    ++m_nWriteLogNum;
    if (m_nDailySweep == 1)
        SweepIfNewDay();
}

// REQUIRES m_mutexApp. With DailySweep=1, the first record of a new day
// sweeps as the first registration did; the date is looked at once a
// second at most, so a record pays one clock read otherwise.
void CZarnApp::SweepIfNewDay()
{
    if (m_strHasDeleteLogDate.isEmpty())
        return; // no registration yet: the first one sweeps
    const qint64 nSec = QDateTime::currentSecsSinceEpoch();
    if (nSec == m_nSweepCheckSec)
        return;
    m_nSweepCheckSec = nSec;
    if (zql::DayName(zql::Today()) != m_strHasDeleteLogDate)
        DeleteLog();
}

// REQUIRES m_mutexApp, which it gives up. Gives rec to its channel (none:
// written nowhere, and reported written) and returns once it is written.
ZQL_FLAT int CZarnApp::HandOver(CZarnLog *log, ZarnRecord &rec)
{
    const bool bAlone = log && log->TakeWriter();
    if (log && !bAlone)
        log->Push(&rec);
    UnlockApp();
    if (!log)
        return 1;
    if (bAlone)
        return log->WriteAlone(rec);
    log->Complete(rec);
    return rec.nResult;
}

int CZarnApp::WriteLog(QString strLogName, int nLogType, QString &strLog)
{
    ZarnRecord rec;
    rec.nLogType = nLogType;
    rec.text.pStr = &strLog;
    LockApp();
    if (ClosedUnderLock())
        return 0;
    CountRecord();
    CZarnLog *log = m_hashZarnLog.value(strLogName, nullptr);
    return HandOver(log, rec);
}

ZQL_FLAT int CZarnApp::WriteLogUtf8(const char *szLogName, int nName, int nLogType, const zql::RecordText &text)
{
    ZarnRecord rec;
    rec.nLogType = nLogType;
    rec.text = text;
    LockApp();
    if (ClosedUnderLock())
        return 0;
    if (Q_UNLIKELY(m_nExitHook < 2))
        HookExit();
    CountRecord();
    // Bytes equal to a registered name's UTF-8 are valid UTF-8, and they
    // name that channel unless they begin with a byte-order mark, which the
    // conversion drops. Any other name is looked up as its conversion,
    // which only a name that is not plain UTF-8 can change.
    const std::string_view name(szLogName, size_t(nName));
    // Among a few names a scan beats hashing (as the standard library does
    // for its own string hash); beyond them, the hash.
    auto it = m_hashUtf8.end();
    if (m_hashUtf8.size() <= 20)
        for (it = m_hashUtf8.begin(); it != m_hashUtf8.end() && it->first != name; ++it) {
        }
    else
        it = m_hashUtf8.find(name);
    CZarnLog *log = nullptr;
    if (it != m_hashUtf8.end() && name.substr(0, 3) != "\xEF\xBB\xBF")
        log = it->second;
    else if (!zql::IsPlainUtf8(szLogName, nName))
        log = m_hashZarnLog.value(QString::fromUtf8(szLogName, nName), nullptr);
    return HandOver(log, rec);
}

int CZarnApp::Release()
{
    if (zql::ProcessExiting()) {
        // The host's other threads were stopped where they stood: waiting
        // for a lock or a writer's role one of them held would hang the
        // exit. Every record a call returned 1 for is written already, and
        // the system closes the files; the channels are closed as usual only
        // when none of them was in the middle of anything.
        if (!m_mutexApp.tryLock())
            return 1;
        bool bBusy = false;
        for (CZarnLog *log : qAsConst(m_ayZarnLog))
            bBusy = bBusy || !log->Idle();
        m_mutexApp.unlock();
        if (bBusy)
            return 1;
    }
    LockApp();
    // No record can be pushed meanwhile: the mutex is held. Every channel
    // first: a writer still at work may close another channel's file for
    // the bound on open files, under that one's writer's role.
    for (CZarnLog *log : qAsConst(m_ayZarnLog))
        log->WaitIdle();
    for (CZarnLog *log : qAsConst(m_ayZarnLog)) {
        log->Release();
        delete log;
    }
    m_ayZarnLog.clear();
    m_hashZarnLog.clear();
    m_hashUtf8.clear();
    UnlockApp();
    return 1;
}

QString CZarnApp::LocalIP()
{
    QMutexLocker locker(&m_mutexIP);
    return m_strLocalIP;
}
