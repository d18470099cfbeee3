// zarnapp.cpp -- the application object: the channel registry, its lock,
// the log root, and load and unload.
#include "zarnqlog.h"
#include "io/platform.h"

#include <QCoreApplication>

#include <thread>

// Built at load in this order and destroyed in the reverse one; both live in
// this file so that the order is the order of definition.
const QString gstrFirstChar = QLatin1Char(' ') + QString(88, QLatin1Char('='));
CZarnApp theApp;

namespace {

// Several host threads writing at once: a waiter that goes to sleep costs
// the holder a wake-up call and itself a trip through the scheduler, each
// longer than one record's whole write. So a waiter first tries for a
// while (a few records' time) before it blocks.
void LockApp(QMutex &mutex)
{
    for (int i = 0; i < 100; ++i) {
        if (mutex.tryLock())
            return;
        for (volatile int k = 0; k < 32; k = k + 1) {
        }
    }
    // Longer waits: give the processor up between tries, still without
    // sleeping on the mutex.
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
        if (mutex.tryLock())
            return;
    }
    mutex.lock();
}

} // namespace

CZarnApp::CZarnApp()
    : m_nLogSaveDay(180),
      m_nWriteLogNum(0),
      m_nServerLog(0),
      m_nMergeDebugLog(1),
      m_nDebug(0)
{
    zql::SetUpDiagnostics();
    // Without a Qt application object Qt knows no application directory;
    // the executable's folder keeps the log tree beside the host instead of
    // at the root of the file system.
    if (QCoreApplication::instance())
        m_strAppDir = QCoreApplication::applicationDirPath();
    else
        m_strAppDir = zql::ExecutableDir();
    m_strLogDir = m_strAppDir + QStringLiteral("/Log/");
    CreateDir(m_strLogDir);
    GetDebugConfig();
}

CZarnApp::~CZarnApp()
{
    Release();
}

int CZarnApp::Initial(QString strLogName)
{
    InitialEx(strLogName, m_nServerLog.load(std::memory_order_relaxed));
    return 1;
}

int CZarnApp::InitialEx(QString strLogName, int nServerLog)
{
    m_mutexApp.lock();
    if (m_strHasDeleteLogDate.isEmpty())
        DeleteLog();

    CZarnLog *log = new (std::nothrow) CZarnLog;
    if (!log) {
        m_mutexApp.unlock();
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
    }
    m_mutexApp.unlock();
    return 1;
}

int CZarnApp::WriteLog(QString strLogName, int nLogType, QString &strLog)
{
    int nRet = 1;
    LockApp(m_mutexApp);
    // Every record counts towards the next re-read of Debug.ini, so that an
    // installation can switch debug records on or off while the host runs.
    if (m_nWriteLogNum > 100) {
        m_nWriteLogNum = 0;
        GetDebugConfig();
    }
    ++m_nWriteLogNum;

    if (CZarnLog *log = m_hashZarnLog.value(strLogName, nullptr))
        nRet = log->WriteLog(nLogType, strLog);
    m_mutexApp.unlock();
    return nRet;
}

int CZarnApp::Release()
{
    m_mutexApp.lock();
    for (CZarnLog *log : qAsConst(m_ayZarnLog)) {
        log->Release();
        delete log;
    }
    m_ayZarnLog.clear();
    m_hashZarnLog.clear();
    m_mutexApp.unlock();
    return 1;
}

QString CZarnApp::LocalIP()
{
    QMutexLocker locker(&m_mutexIP);
    return m_strLocalIP;
}
