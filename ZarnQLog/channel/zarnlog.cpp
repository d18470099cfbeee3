// zarnlog.cpp -- the channel: routing by record type and the writers of the
// operation, debug and error logs.
//
// REQUIRES: every member below runs under theApp's m_mutexApp; a channel has
// no lock of its own.
#include "../zarnqlog.h"
#include "../io/clock.h"
#include "../io/diag.h"
#include "../io/logtext.h"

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
    m_fileDebug.file.Close();
    m_fileLog.file.Close();
    m_fileError.file.Close();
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
    return WriteDayFile(m_fileLog, QStringLiteral("Log"), nLogType, strLog, false);
}

int CZarnLog::WriteCommLogServer(int nLogType, QString &strLog)
{
    return WriteDayFile(m_fileLog, QStringLiteral("Log"), nLogType, strLog, true);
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
    return WriteDayFile(m_fileDebug, QStringLiteral("Debug"), ELT_Log_Debug, strLog, false);
}

int CZarnLog::WriteDebugLogServer(QString &strLog)
{
    return WriteDayFile(m_fileDebug, QStringLiteral("Debug"), ELT_Log_Debug, strLog, true);
}

int CZarnLog::GetPCCurrentTime(zql::ClockReading &clk)
{
    zql::ReadClock(clk);
    return 1;
}

// The operation and debug logs in both variants.
//   normal: <day>/<name>_<tag>.log; at the cap it is moved to the
//           time-stamped name and begun again; a new day opens the new
//           day's file (also when the old one is full).
//   timed:  <day>/<name>_<time>_<tag>_frist.log at the first open, then a
//           new <day>/<name>_<time>_<tag>.log at the cap or a new day.
int CZarnLog::WriteDayFile(zql::LogFile &lf, const QString &strTag, int nLogType, QString &strLog, bool bTimed)
{
    // The clock strings are made only where a path needs them: the common
    // record compares and writes the cached characters as they are.
    zql::ClockReading clk;
    GetPCCurrentTime(clk);

    bool bFirst = false;
    bool bNeedOpen = false;
    if (lf.file.IsOpen()) {
        const bool bNewDay = clk.date.compare(lf.strDay, Qt::CaseSensitive) != 0;
        zql::OpenFileState st;
        if (!zql::LookAtOpenFile(lf, st)) {
            // Deleted: open the path anew (or the new day's file below).
            // Often its day folder went with it: make that level again.
            bNeedOpen = true;
            if (!bNewDay)
                CreateDir(lf.strFilePath.left(lf.strFilePath.lastIndexOf(QLatin1Char('/')) + 1));
        }
        const bool bFull = st.nSize >= gFileMaxSize;
        if (bTimed ? (bFull || bNewDay) : bNewDay) {
            lf.file.Close();
            bNeedOpen = true;
            lf.strFilePath = bTimed ? GetLogPath(clk.date.toString(), clk.time.toString(), strTag, false)
                                    : GetLogPath(clk.date.toString(), strTag);
        } else if (!bNeedOpen && bFull) {
            // The backup name is the time-stamped one of today's folder.
            QString strBak;
            bNeedOpen = !zql::RollOverFull(lf, [&](int n) {
                if (strBak.isEmpty())
                    strBak = GetLogPath(clk.date.toString(), clk.time.toString(), strTag, false);
                return zql::NumberedName(strBak, n);
            });
        }
    } else {
        bFirst = !bTimed;
        bNeedOpen = true;
        lf.strFilePath = bTimed ? GetLogPath(clk.date.toString(), clk.time.toString(), strTag, true)
                                : GetLogPath(clk.date.toString(), strTag);
    }

    if (bNeedOpen) {
        lf.strDay = clk.date.toString(); // before the open, so also when it fails
        if (!zql::OpenLog(lf))
            return 0;
    }

    // The separator and the record go out in one write: whole lines only.
    const QStringView strLf(u"\n", 1);
    const QString &strPrefix = zql::LogPrefix(nLogType);
    return zql::AppendRecord(lf, bFirst ? zql::EncodeParts({clk.stamp, gstrFirstChar, strLf, clk.stamp,
                                                            strPrefix, strLog, strLf})
                                        : zql::EncodeParts({clk.stamp, strPrefix, strLog, strLf}))
               ? 1
               : 0;
}

// The error log: one file per channel in the log root, across days.
int CZarnLog::WriteErrorLog(QString &strLog)
{
    zql::ClockReading clk;
    GetPCCurrentTime(clk);

    bool bNeedOpen = true;
    if (m_fileError.file.IsOpen()) {
        zql::OpenFileState st;
        // Backup names carry the time but no date, so clashes with earlier
        // days are likely: they are numbered.
        QString strBak;
        bNeedOpen = !zql::LookAtOpenFile(m_fileError, st)
                    || (st.nSize >= gFileMaxSize && !zql::RollOverFull(m_fileError, [&](int n) {
                           if (strBak.isEmpty())
                               strBak = GetErrPath(clk.time.toString());
                           return zql::NumberedName(strBak, n);
                       }));
    } else {
        m_fileError.strFilePath = GetErrPath(QString());
    }
    if (bNeedOpen && !zql::OpenLog(m_fileError))
        return 0;
    return zql::AppendRecord(m_fileError, zql::EncodeParts({clk.stamp, zql::LogPrefix(ELT_Log_Error), strLog,
                                                            QStringView(u"\n", 1)}))
               ? 1
               : 0;
}
