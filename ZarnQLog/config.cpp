// config.cpp -- Debug.ini: read at load and again every 101st record.
#include "zarnqlog.h"
#include "io/diag.h"

#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>
#include <QVariant>

// The two lines of a Debug.ini that exists but cannot be read, then the
// reader's result. A macro, so that the messages carry the reader's own
// function and line.
#define ZQL_READ_FAILED(strIniPath)                        \
    do {                                                   \
        ZQL_DEBUG("读取文件Debug.ini失败！", QString());   \
        ZQL_DEBUG("", strIniPath);                         \
        return 0;                                          \
    } while (0)

int CZarnApp::GetDebugConfig()
{
    // Most installations have no Debug.ini: the re-read asks the system
    // straight away, with the path prepared at the first read.
    if (m_probeIni.Path().isEmpty())
        m_probeIni.SetPath(m_strAppDir + QStringLiteral("/Debug.ini"));
    const QString &strIniPath = m_probeIni.Path();
    auto absent = [this] {
        m_nDebug.store(0, std::memory_order_relaxed);
        m_nDailySweep = 0;
        return 0;
    };
    if (m_probeIni.SurelyAbsent())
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

    QSettings *configIni = new (std::nothrow) QSettings(strIniPath, QSettings::IniFormat);
    if (!configIni)
        ZQL_READ_FAILED(strIniPath);
    // Values are decoded when first read, so the codec set here applies.
    configIni->setIniCodec(QTextCodec::codecForName("GB2312"));

    // An absent key reads as an invalid value, which converts to 0.
    const int nDebug = configIni->value(QStringLiteral("/system/Debug"), QVariant()).toInt();
    const int nLogSaveDay = configIni->value(QStringLiteral("/system/LogSaveDay"), QVariant()).toInt();
    const int nServerLog = configIni->value(QStringLiteral("/system/ServerLog"), QVariant()).toInt();
    const int nDailySweep = configIni->value(QStringLiteral("/system/DailySweep"), QVariant()).toInt();
    // These two keep their last value when the key is absent.
    const QVariant vt = configIni->value(QStringLiteral("/system/MergeDebugLog"), QVariant());
    const QVariant vtIP = configIni->value(QStringLiteral("/system/LocalIP"), QVariant());
    // QSettings takes a file it could not open for an empty one.
    const bool bRead = configIni->status() != QSettings::AccessError;
    delete configIni;
    if (!bRead)
        ZQL_READ_FAILED(strIniPath);

    m_nDebug.store(nDebug, std::memory_order_relaxed);
    m_nLogSaveDay = nLogSaveDay;
    m_nServerLog.store(nServerLog, std::memory_order_relaxed);
    m_nDailySweep = nDailySweep;
    if (!vt.isNull())
        m_nMergeDebugLog = vt.toInt();
    if (!vtIP.isNull()) {
        // An unquoted comma makes QSettings return a list, whose toString()
        // is empty: join it back, so that "a,b" stays an address.
        const QString strIP = vtIP.type() == QVariant::StringList
                                  ? vtIP.toStringList().join(QLatin1Char(','))
                                  : vtIP.toString();
        QMutexLocker locker(&m_mutexIP);
        m_strLocalIP = strIP;
    }
    return 1;
}
