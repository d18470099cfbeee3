// writefilelog.cpp -- the direct file log: one time-stamped line appended to
// a file the caller names, opened and closed within the call.
#include "../zarnqlog.h"
#include "../io/clock.h"
#include "../io/diag.h"
#include "../io/logtext.h"

namespace {

// Empties the open file when it is at the cap. Other processes may append
// to the same file at this moment: each of them holds the file's lock
// shared from its size check to its write, and the clearing holds it
// exclusively, so that a line another process has just written (and
// reported written) is never cleared away with the old content. For the
// same reason the file is emptied in place rather than deleted and made
// anew: another process's open handle would write into the deleted file.
bool ClearWhenFull(zql::LogFile &lf, bool &bLocked)
{
    zql::OpenFileState st;
    if (!lf.file.Stat(st) || st.nSize < gFileMaxSize)
        return true;
    if (bLocked)
        lf.file.Unlock();
    bLocked = lf.file.Lock(false);
    if (!lf.file.Stat(st) || st.nSize < gFileMaxSize)
        return true; // another process cleared it meanwhile
    ZQL_DEBUG("清空文件：", lf.strFilePath);
    if (!lf.file.Truncate())
        return false;
    lf.nEnd = 0;
    lf.bNeedLf = false;
    return true;
}

} // namespace

int CZarnApp::WriteFileLog(QString &strFilePath, QString &strLog)
{
    // One lock for every direct-file-log call, never m_mutexApp. A function-
    // local static is built once even when threads race to the first call,
    // and goes before theApp at unload.
    static QMutex mutex;
    mutex.lock();

    zql::ClockReading clk;
    zql::ReadClock(clk);
    ZQL_DEBUG("日志文件：", strFilePath);

    zql::LogFile lf;
    lf.strFilePath = strFilePath;
    if (!zql::OpenLog(lf)) {
        mutex.unlock();
        return 0;
    }
    // A device (no locks there) is written all the same.
    bool bLocked = lf.file.Lock(true);
    const bool bWritten = ClearWhenFull(lf, bLocked)
        && zql::AppendRecord(lf, zql::EncodeParts({clk.stamp, zql::LogPrefix(ELT_Log_File), strLog,
                                                   QStringView(u"\n", 1)}));
    if (bLocked)
        lf.file.Unlock();
    lf.file.Close();
    mutex.unlock();
    return bWritten ? 1 : 0;
}
