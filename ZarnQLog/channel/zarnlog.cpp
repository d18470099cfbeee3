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

#include <functional>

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
    return WriteDayFile(m_fileLog, m_strFilePathLog, m_strLogDay, QStringLiteral("Log"), nLogType, strLog,
                        false);
}

int CZarnLog::WriteCommLogServer(int nLogType, QString &strLog)
{
    return WriteDayFile(m_fileLog, m_strFilePathLog, m_strLogDay, QStringLiteral("Log"), nLogType, strLog,
                        true);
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
    return WriteDayFile(m_fileDebug, m_strFilePathDebug, m_strDebugDay, QStringLiteral("Debug"), ELT_Log_Debug,
                        strLog, false);
}

int CZarnLog::WriteDebugLogServer(QString &strLog)
{
    return WriteDayFile(m_fileDebug, m_strFilePathDebug, m_strDebugDay, QStringLiteral("Debug"), ELT_Log_Debug,
                        strLog, true);
}

// A full file in the normal variant or the error log. False when the file
// is to be opened anew under strFilePath (it is closed then).
static bool RollFullFile(zql::LogFile &lf, const QString &strFilePath, const std::function<QString()> &bakPath)
{
    if (zql::RollOverDue(lf)) {
        if (zql::RollOver(lf, strFilePath, bakPath()) != zql::RollReopen)
            return true;
    } else if (lf.file.IsAt(strFilePath)) {
        return true; // it goes on taking records until the next attempt
    }
    // Another process rolled the file over: follow it to the new file at
    // once rather than fill the backup.
    lf.file.Close();
    return false;
}

// The operation and debug logs in both variants.
//   normal: <day>/<name>_<tag>.log; at the cap it is moved to the
//           time-stamped name and begun again; a new day opens the new
//           day's file (also when the old one is full).
//   timed:  <day>/<name>_<time>_<tag>_frist.log at the first open, then a
//           new <day>/<name>_<time>_<tag>.log at the cap or a new day.
int CZarnLog::WriteDayFile(zql::LogFile &lf, QString &strFilePath, QString &strDay, const QString &strTag,
                           int nLogType, QString &strLog, bool bTimed)
{
    // The clock strings are made only where a path needs them: the common
    // record compares and writes the cached characters as they are.
    zql::ClockReading clk;
    zql::ReadClock(clk);

    bool bFirst = false;
    bool bNeedOpen = false;
    if (lf.file.IsOpen()) {
        zql::OpenFileState st;
        lf.file.Stat(st);
        const bool bNewDay = clk.date.compare(strDay, Qt::CaseSensitive) != 0;
        if (st.bUnlinked) {
            // Deleted by someone else: writing on would fill a file nobody
            // can read. Open the path anew (or the new day's file below).
            lf.file.Close();
            bNeedOpen = true;
            ZQL_DEBUG("文件已被删除：", strFilePath);
            // Often its day folder went with it: make that level again
            // (a new day makes its own folder below).
            if (!bNewDay)
                CreateDir(strFilePath.left(strFilePath.lastIndexOf(QLatin1Char('/')) + 1));
        } else {
            zql::NoteSize(lf, st.nSize);
        }
        if (bTimed) {
            if (st.nSize >= gFileMaxSize || bNewDay) {
                lf.file.Close();
                bNeedOpen = true;
                strFilePath = GetLogPath(clk.date.toString(), clk.time.toString(), strTag, false);
            }
        } else if (bNewDay) {
            lf.file.Close();
            bNeedOpen = true;
            strFilePath = GetLogPath(clk.date.toString(), strTag);
        } else if (!st.bUnlinked && st.nSize >= gFileMaxSize) {
            bNeedOpen = !RollFullFile(lf, strFilePath, [&] {
                return GetLogPath(clk.date.toString(), clk.time.toString(), strTag, false);
            });
        }
    } else {
        bFirst = !bTimed;
        bNeedOpen = true;
        strFilePath = bTimed ? GetLogPath(clk.date.toString(), clk.time.toString(), strTag, true)
                             : GetLogPath(clk.date.toString(), strTag);
    }

    if (bNeedOpen) {
        strDay = clk.date.toString(); // before the open, so also when it fails
        if (!zql::OpenLog(lf, strFilePath)) {
            ZQL_DEBUG("文件打开失败：", strFilePath);
            return 0;
        }
    }

    // The separator and the record go out in one write: whole lines only.
    const QStringView strLf(u"\n", 1);
    const QString &strPrefix = zql::LogPrefix(nLogType);
    const bool bWritten = bFirst
        ? zql::AppendRecord(lf, {clk.stamp, gstrFirstChar, strLf, clk.stamp, strPrefix, strLog, strLf})
        : zql::AppendRecord(lf, {clk.stamp, strPrefix, strLog, strLf});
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

    bool bNeedOpen = false;
    if (m_fileError.file.IsOpen()) {
        zql::OpenFileState st;
        m_fileError.file.Stat(st);
        if (st.bUnlinked) {
            m_fileError.file.Close();
            bNeedOpen = true;
            ZQL_DEBUG("文件已被删除：", m_strFilePathError);
        } else {
            zql::NoteSize(m_fileError, st.nSize);
            // Backup names carry the time but no date, so clashes with
            // earlier days are likely: RollOver numbers them.
            if (st.nSize >= gFileMaxSize)
                bNeedOpen = !RollFullFile(m_fileError, m_strFilePathError,
                                          [&] { return GetErrPath(clk.time.toString()); });
        }
    } else {
        m_strFilePathError = GetErrPath(QString());
        bNeedOpen = true;
    }

    if (bNeedOpen && !zql::OpenLog(m_fileError, m_strFilePathError)) {
        ZQL_DEBUG("文件打开失败：", m_strFilePathError);
        return 0;
    }

    if (!zql::AppendRecord(m_fileError, {clk.stamp, zql::LogPrefix(ELT_Log_Error), strLog,
                                         QStringView(u"\n", 1)})) {
        ZQL_DEBUG("写入失败：", m_strFilePathError);
        return 0;
    }
    return 1;
}
