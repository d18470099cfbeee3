// config.cpp -- Debug.ini: read at load and again every 101st record.
#include "zarnqlog.h"
#include "diag.h"

#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>
#include <QVariant>

int CZarnApp::GetDebugConfig()
{
    const QString strIniPath = m_strAppDir + QStringLiteral("/Debug.ini");
    QFileInfo dllInfo(strIniPath);
    if (!dllInfo.exists()) {
        m_nDebug.store(0, std::memory_order_relaxed);
        return 0;
    }

    QSettings *configIni = new (std::nothrow) QSettings(strIniPath, QSettings::IniFormat);
    if (!configIni) {
        ZQL_DEBUG("读取文件Debug.ini失败！", QString());
        ZQL_DEBUG("", strIniPath);
        return 0;
    }
    // Values are decoded when first read, so the codec set here applies.
    configIni->setIniCodec(QTextCodec::codecForName("GB2312"));

    // An absent key reads as an invalid value, which converts to 0.
    m_nDebug.store(configIni->value(QStringLiteral("/system/Debug"), QVariant()).toInt(),
                   std::memory_order_relaxed);
    m_nLogSaveDay = configIni->value(QStringLiteral("/system/LogSaveDay"), QVariant()).toInt();
    m_nServerLog.store(configIni->value(QStringLiteral("/system/ServerLog"), QVariant()).toInt(),
                       std::memory_order_relaxed);

    // These two keep their last value when the key is absent.
    QVariant vt = configIni->value(QStringLiteral("/system/MergeDebugLog"), QVariant());
    if (!vt.isNull())
        m_nMergeDebugLog = vt.toInt();
    QVariant vtIP = configIni->value(QStringLiteral("/system/LocalIP"), QVariant());
    if (!vtIP.isNull()) {
        // An unquoted comma makes QSettings return a list, whose toString()
        // is empty: join it back, so that "a,b" stays an address.
        const QString strIP = vtIP.type() == QVariant::StringList
                                  ? vtIP.toStringList().join(QLatin1Char(','))
                                  : vtIP.toString();
        QMutexLocker locker(&m_mutexIP);
        m_strLocalIP = strIP;
    }

    delete configIni;
    return 1;
}
