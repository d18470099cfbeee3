// zarnlog.cpp -- the channel: routing by record type and the writers of the
// operation, debug and error logs.
//
// REQUIRES: every member below runs under theApp's m_mutexApp; a channel has
// no lock of its own.
#include "../zarnqlog.h"
#include "../diag.h"
#include "../platform.h"
#include "clock.h"
#include "logfile.h"

CZarnLog::CZarnLog()
    : m_strLogName(QStringLiteral("Zarn")),
      m_nServerLog(0),
      m_nMergeDebugLog(1)
{
}

int CZarnLog::Initial(QString strLogName, int nServerLog, int nMergeDebugLog)
{
    m_strLogName = strLogName;
    m_nServerLog = nServerLog;
    m_nMergeDebugLog = nMergeDebugLog;
    return 1;
}

int CZarnLog::Release()
{
    m_fileDebug.Close();
    m_fileLog.Close();
    m_fileError.Close();
    return 1;
}

int CZarnLog::WriteLog(int nLogType, QString &strLog)
{
    if (nLogType == ELT_Log_Debug)
        return WriteDebugLog(strLog);
    if (nLogType == ELT_Log_Error) {
        // Each file gets the line it can take, whatever the other did.
        const int nComm = WriteCommLog(ELT_Log_Error, strLog);
        const int nErr = WriteErrorLog(strLog);
        return (nComm && nErr) ? 1 : 0;
    }
    return WriteCommLog(nLogType, strLog);
}

int CZarnLog::WriteCommLog(int nLogType, QString &strLog)
{
    if (m_nServerLog != 0)
        return WriteCommLogServer(nLogType, strLog);
    return WriteDayFile(m_fileLog, m_strFilePathLog, m_strLogDay, m_nLogRollFailSec,
                        QStringLiteral("Log"), nLogType, strLog, false);
}

int CZarnLog::WriteCommLogServer(int nLogType, QString &strLog)
{
    return WriteDayFile(m_fileLog, m_strFilePathLog, m_strLogDay, m_nLogRollFailSec,
                        QStringLiteral("Log"), nLogType, strLog, true);
}

int CZarnLog::WriteDebugLog(QString &strLog)
{
    // One process-wide note that debug records are being dropped.
    static int nLogNum = 0;
    if (theApp.m_nDebug.load(std::memory_order_relaxed) < 1) {
        if (nLogNum == 0) {
            nLogNum = 1;
            ZQL_DEBUG("不写调试日志：Debug.ini[system]Debug=0！", QString());
        }
        return 1;
    }
    if (m_nMergeDebugLog != 0)
        return WriteCommLog(ELT_Log_Debug, strLog);
    if (m_nServerLog != 0)
        return WriteDebugLogServer(strLog);
    return WriteDayFile(m_fileDebug, m_strFilePathDebug, m_strDebugDay, m_nDebugRollFailSec,
                        QStringLiteral("Debug"), ELT_Log_Debug, strLog, false);
}

int CZarnLog::WriteDebugLogServer(QString &strLog)
{
    return WriteDayFile(m_fileDebug, m_strFilePathDebug, m_strDebugDay, m_nDebugRollFailSec,
                        QStringLiteral("Debug"), ELT_Log_Debug, strLog, true);
}

// The operation and debug logs in both variants.
//   normal: <day>/<name>_<tag>.log; at the cap it is moved to the
//           time-stamped name and begun again; a new day opens the new
//           day's file (also when the old one is full).
//   timed:  <day>/<name>_<time>_<tag>_frist.log at the first open, then a
//           new <day>/<name>_<time>_<tag>.log at the cap or a new day.
int CZarnLog::WriteDayFile(zql::OsFile &file, QString &strFilePath, QString &strDay,
                           qint64 &nRollFailSec, const QString &strTag, int nLogType,
                           QString &strLog, bool bTimed)
{
    // The clock strings are made only where a path needs them: the common
    // record compares and writes the cached characters as they are.
    zql::ClockReading clk;
    zql::ReadClock(clk);
    const qint64 nSec = clk.nSec;

    bool bFirst = false;
    bool bNeedOpen = false;
    if (file.IsOpen()) {
        zql::OpenFileState st;
        file.Stat(st);
        const bool bNewDay = clk.date.compare(strDay, Qt::CaseSensitive) != 0;
        if (st.bUnlinked) {
            // Deleted by someone else: writing on would fill a file nobody
            // can read. Open the path anew (or the new day's file below).
            file.Close();
            bNeedOpen = true;
            ZQL_DEBUG("文件已被删除：", strFilePath);
            // Often its day folder went with it: make that level again
            // (a new day makes its own folder below).
            if (!bNewDay)
                CreateDir(strFilePath.left(strFilePath.lastIndexOf(QLatin1Char('/')) + 1));
        }
        if (bTimed) {
            if (st.nSize >= gFileMaxSize || bNewDay) {
                file.Close();
                bNeedOpen = true;
                strFilePath = GetLogPath(clk.date.toString(), clk.time.toString(), strTag, false);
            }
        } else if (bNewDay) {
            file.Close();
            bNeedOpen = true;
            strFilePath = GetLogPath(clk.date.toString(), strTag);
        } else if (!st.bUnlinked && st.nSize >= gFileMaxSize && nSec != nRollFailSec) {
            zql::RollOver(file, strFilePath, GetLogPath(clk.date.toString(), clk.time.toString(), strTag, false),
                          nSec, &nRollFailSec);
            bNeedOpen = true;
        }
    } else {
        bFirst = !bTimed;
        bNeedOpen = true;
        strFilePath = bTimed ? GetLogPath(clk.date.toString(), clk.time.toString(), strTag, true)
                             : GetLogPath(clk.date.toString(), strTag);
    }

    if (bNeedOpen) {
        strDay = clk.date.toString(); // before the open, so also when it fails
        if (!file.Open(strFilePath)) {
            ZQL_DEBUG("文件打开失败：", strFilePath);
            return 0;
        }
    }

    // The separator and the record go out in one write: whole lines only.
    const QStringView strLf(u"\n", 1);
    const QString &strPrefix = zql::LogPrefix(nLogType);
    const bool bWritten = bFirst
        ? zql::AppendParts(file, {clk.stamp, gstrFirstChar, strLf, clk.stamp, strPrefix, strLog, strLf})
        : zql::AppendParts(file, {clk.stamp, strPrefix, strLog, strLf});
    if (!bWritten) {
        ZQL_DEBUG("写入失败：", strFilePath);
        return 0;
    }
    return 1;
}

// The error log: one file per channel in the log root, across days.
int CZarnLog::WriteErrorLog(QString &strLog)
{
    zql::ClockReading clk;
    zql::ReadClock(clk);
    const qint64 nSec = clk.nSec;

    bool bNeedOpen = false;
    if (m_fileError.IsOpen()) {
        zql::OpenFileState st;
        m_fileError.Stat(st);
        if (st.bUnlinked) {
            m_fileError.Close();
            bNeedOpen = true;
            ZQL_DEBUG("文件已被删除：", m_strFilePathError);
        } else if (st.nSize >= gFileMaxSize && nSec != m_nErrorRollFailSec) {
            // Backup names carry the time but no date, so clashes with
            // earlier days are likely: RollOver numbers them.
            zql::RollOver(m_fileError, m_strFilePathError, GetErrPath(clk.time.toString()),
                          nSec, &m_nErrorRollFailSec);
            bNeedOpen = true;
        }
    } else {
        const QString strFilePath = GetErrPath(QString());
        m_strFilePathError = strFilePath;
        bNeedOpen = true;
    }

    if (bNeedOpen) {
        if (!m_fileError.Open(m_strFilePathError)) {
            ZQL_DEBUG("文件打开失败：", m_strFilePathError);
            return 0;
        }
    }

    if (!zql::AppendParts(m_fileError, {clk.stamp, zql::LogPrefix(ELT_Log_Error), strLog,
                                        QStringView(u"\n", 1)})) {
        ZQL_DEBUG("写入失败：", m_strFilePathError);
        return 0;
    }
    return 1;
}
