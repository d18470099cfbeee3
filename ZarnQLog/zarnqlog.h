// zarnqlog.h -- private to the library: the record types, the channel and
// the application object. Hosts use include/zarnqlog_api.h instead.
//
// Names: the classes, members and free functions of the design keep the
// design's own style (CZarnLog, m_strLogDir, GetLogText, CreateDir, IsDate,
// isDigitStr: a C prefix, m_ and a type letter); the helpers in namespace
// zql (the shared mechanics under io/) follow a plain style of their own.
#ifndef ZARNQLOG_H
#define ZARNQLOG_H

#include "zarnqlog_api.h"
#include "io/logfile.h"
#include "io/logtext.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>

namespace zql {
struct ClockReading;
// strBakPath with "_n" put before its ".log" for n >= 2; strBakPath for 1.
QString NumberedName(const QString &strBakPath, int n);
} // namespace zql

// Record types, the published ones; the integer travels as nLogType and is
// never validated.
enum enLogType {
    ELT_Log_ALL = ZQL_LOG_ALL,           // operation log
    ELT_Log_Debug = ZQL_LOG_DEBUG,       // debug log, or the operation log when merged
    ELT_Log_Error = ZQL_LOG_ERROR,       // operation log and error log
    ELT_Log_File = ZQL_LOG_FILE,         // operation log; also every direct file log line
    ELT_Log_Operator = ZQL_LOG_OPERATOR, // operation log
    ELT_Log_KeyDown = ZQL_LOG_KEYDOWN,   // operation log
    ELT_Log_Common = ZQL_LOG_COMMON      // operation log
};

// Size cap of every log file: a file is full when it holds this many bytes
// or more as a record arrives.
constexpr long gFileMaxSize = 10485760;

// The separator line: one space and 88 "=".
extern const QString gstrFirstChar;

// Makes the folder strDir when nothing of that name exists (the last level
// only); returns whether it exists afterwards.
bool CreateDir(QString strDir);

class CZarnLog
{
public:
    CZarnLog();

    int Initial(QString strLogName, int nServerLog, int nMergeDebugLog);
    int Release();
    // Writes one record. Returns 1 when every file the record was routed to
    // took its line (or it was dropped on purpose), 0 otherwise.
    int WriteLog(int nLogType, QString &strLog);

    QString m_strLogName;
    int m_nServerLog;
    int m_nMergeDebugLog;

private:
    int WriteCommLog(int nLogType, QString &strLog);
    int WriteCommLogServer(int nLogType, QString &strLog);
    int WriteDebugLog(QString &strLog);
    int WriteDebugLogServer(QString &strLog);
    int WriteErrorLog(QString &strLog);

    // One reading of the clock for a record: its date, time and stamp.
    int GetPCCurrentTime(zql::ClockReading &clk);
    QString GetLogPath(QString strDate, QString strTag);
    QString GetLogPath(QString strDate, QString strTime, QString strTag, bool bFirst);
    QString GetErrPath(QString strTime);

    // The operation and debug logs, both variants.
    int WriteDayFile(zql::LogFile &lf, const QString &strTag, int nLogType, QString &strLog, bool bTimed);

    CZarnLog(const CZarnLog &);
    CZarnLog &operator=(const CZarnLog &);

    // The three files, each with its path and day (the operation log's
    // m_strFilePathLog and m_strLogDay are m_fileLog.strFilePath and
    // m_fileLog.strDay, and so on; the error log keeps no day).
    zql::LogFile m_fileLog;
    zql::LogFile m_fileDebug;
    zql::LogFile m_fileError;
};

class CZarnApp
{
public:
    CZarnApp();
    ~CZarnApp();

    int Initial(QString strLogName);
    int InitialEx(QString strLogName, int nServerLog);
    int Release();
    int WriteLog(QString strLogName, int nLogType, QString &strLog);
    int WriteFileLog(QString &strFilePath, QString &strLog);

    // The configured address, copied under its own lock: the re-read may
    // replace it while a host thread reads it.
    QString LocalIP();

    QList<CZarnLog *> m_ayZarnLog;

private:
    int DeleteLog();
    int GetDebugConfig();

    QMutex m_mutexApp;
    // REQUIRES m_mutexApp: name -> channel, so the lookup does not grow
    // with the registry; m_ayZarnLog keeps the order of registration.
    QHash<QString, CZarnLog *> m_hashZarnLog;
    QString m_strHasDeleteLogDate;
    int m_nLogSaveDay;
    int m_nWriteLogNum;
    // Read without m_mutexApp by Initial; replaced by the re-read.
    std::atomic<int> m_nServerLog;
    int m_nMergeDebugLog;

public:
    // Read without m_mutexApp by GetDebug; replaced by the re-read.
    std::atomic<int> m_nDebug;
    QString m_strLogDir;
    QString m_strAppDir;

private:
    QMutex m_mutexIP;          // guards m_strLocalIP
    QString m_strLocalIP;
};

extern CZarnApp theApp;

// Free functions of the retention sweep.
bool DeleteDirectory(const QString &path);
bool IsDate(QString strDate);
bool isDigitStr(QString src);

#endif // ZARNQLOG_H
