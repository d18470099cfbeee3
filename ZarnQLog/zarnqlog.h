// zarnqlog.h -- private to the library: the record types, the channel and
// the application object. Hosts use include/zarnqlog_api.h instead.
#ifndef ZARNQLOG_H
#define ZARNQLOG_H

#include "channel/logfile.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>

// Record types; the integer travels as nLogType and is never validated.
enum enLogType {
    ELT_Log_ALL = 0,      // operation log
    ELT_Log_Debug = 1,    // debug log, or the operation log when merged
    ELT_Log_Error = 2,    // operation log and error log
    ELT_Log_File = 3,     // operation log; also every direct file log line
    ELT_Log_Operator = 4, // operation log
    ELT_Log_KeyDown = 5,  // operation log
    ELT_Log_Common = 6    // operation log
};

// Size cap of every log file: a file is full when it holds this many bytes
// or more as a record arrives.
constexpr long gFileMaxSize = 10485760;

// The separator line: one space and 88 "=".
extern const QString gstrFirstChar;

// Makes the folder strDir when nothing of that name exists (the last level
// only); returns whether it exists afterwards.
bool CreateDir(QString strDir);

// The record text: the type's prefix followed by strLog.
QString GetLogText(int nLogType, QString &strLog);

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

    int GetPCCurrentTime(QString &strDate, QString &strTime, QString &strDateTime);
    QString GetLogPath(QString strDate, QString strTag);
    QString GetLogPath(QString strDate, QString strTime, QString strTag, bool bFirst);
    QString GetErrPath(QString strTime);

    // The mechanics shared by the day-file writers (operation and debug
    // log): file, path and day fields are passed in.
    int WriteDayFile(zql::LogFile &lf, QString &strFilePath, QString &strDay,
                     const QString &strTag, int nLogType, QString &strLog, bool bTimed);

    CZarnLog(const CZarnLog &);
    CZarnLog &operator=(const CZarnLog &);

    QString m_strFilePathLog;
    QString m_strFilePathDebug;
    QString m_strFilePathError;
    QString m_strLogDay;
    QString m_strDebugDay;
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
