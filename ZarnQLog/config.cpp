// config.cpp -- Debug.ini: read at load and again every 101st record.
#include "zarnqlog.h"
#include "inifile.h"
#include "io/diag.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

// The two lines of a Debug.ini that exists but cannot be read, then the
// reader's result. A macro, so that the messages carry the reader's own
// function and line.
#define ZQL_READ_FAILED(strIniPath)                        \
    do {                                                   \
        ZQL_DEBUG("读取文件Debug.ini失败！", QString());   \
        ZQL_DEBUG("", strIniPath);                         \
        return 0;                                          \
    } while (0)

namespace {

// Whether a file stamped so may still change without its stamp changing: it
// was written within the file system's step for times (a few milliseconds;
// two seconds on FAT) of now, so that a write of the same size right after
// the read could leave every time as it was; or its time is ahead of the
// clock. Such a stamp is not trusted to stand for what was read. (A write
// that then sets the modification time back, as cp -p does, still changes
// the change time.)
bool MayChangeUnseen(const zql::PathStamp &stamp)
{
    constexpr qint64 kStepMs = 3000;
    return QDateTime::currentMSecsSinceEpoch() - stamp.nModifiedNs / 1000000 < kStepMs;
}

} // namespace

int CZarnApp::GetDebugConfig()
{
    // Most installations have a Debug.ini that never changes, or none: the
    // re-read looks at the path first (one system call, with the path
    // prepared at the first read) and reads the file only where it has
    // changed since it was read: another file, another size or time, or
    // there now and not before.
    if (m_probeIni.Path().isEmpty())
        m_probeIni.SetPath(m_strAppDir + QStringLiteral("/Debug.ini"));
    const QString &strIniPath = m_probeIni.Path();
    zql::PathStamp stamp;
    const zql::PathProbe::Look look = m_probeIni.LookAt(stamp);
    if (look == zql::PathProbe::File && m_bIniStamped && stamp == m_stampIni)
        return 1; // the values read from it stay
    m_bIniStamped = false;
    auto absent = [this] {
        m_nDebug.store(0, std::memory_order_relaxed);
        m_nDailySweep = 0;
        return 0;
    };
    if (look == zql::PathProbe::Absent)
        return absent();
    QFileInfo dllInfo(strIniPath);
    if (!dllInfo.exists())
        return absent();
    // Only a regular file is opened: opening a pipe would block the host (at
    // load, or in a re-read every writing thread with it), and a device or a
    // folder holds no settings. A file that is there but cannot be read (no
    // descriptor left, no permission) is not one without keys: what was read
    // last stays.
    if (!dllInfo.isFile())
        ZQL_READ_FAILED(strIniPath);
    QFile file(strIniPath);
    if (!file.open(QIODevice::ReadOnly))
        ZQL_READ_FAILED(strIniPath);

    // GB2312 (GBK as Qt reads it) without a byte-order mark; UTF-8 and
    // UTF-16 as a Windows editor saves them, with one.
    static QTextCodec *const codec = QTextCodec::codecForName("GB2312");
    zql::IniFile ini(file.readAll(), codec);
    const zql::DebugSettings s = zql::ReadDebugSettings([&](const QString &strKey) { return ini.value(strKey); });

    m_nDebug.store(s.nDebug, std::memory_order_relaxed);
    m_nLogSaveDay = s.nLogSaveDay;
    m_nServerLog.store(s.nServerLog, std::memory_order_relaxed);
    m_nDailySweep = s.nDailySweep;
    if (s.bMerge)
        m_nMergeDebugLog = s.nMerge;
    if (s.bIP) {
        QMutexLocker locker(&m_mutexIP);
        m_strLocalIP = s.strIP;
    }
    // Taken before the read: a change since then shows at the next look.
    m_bIniStamped = look == zql::PathProbe::File && !MayChangeUnseen(stamp);
    m_stampIni = stamp;
    return 1;
}
