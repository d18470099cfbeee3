// writefilelog.cpp -- the direct file log: one time-stamped line appended to
// a file the caller names, opened and closed within the call.
#include "../zarnqlog.h"
#include "../io/clock.h"
#include "../io/diag.h"
#include "../io/logtext.h"

namespace {

// Where this process's last line of the direct file log ended (REQUIRES the
// direct file log's mutex): a file found just that long, the same file,
// ends with that line, so its last byte need not be read.
struct LastLine {
    QString strPath;
    quint64 nDev = 0, nIno = 0;
    qint64 nEnd = -1;
};

// Empties the open file when it is at the cap. Other processes may append
// to the same file at this moment: each of them holds the file's lock
// shared from its size check to its write, and the clearing holds it
// exclusively, so that a line another process has just written (and
// reported written) is never cleared away with the old content. For the
// same reason the file is emptied in place rather than deleted and made
// anew: another process's open handle would write into the deleted file.
// Learns the file's end otherwise. False when it could not be emptied.
bool ClearWhenFull(zql::LogFile &lf, const LastLine &last, bool &bLocked, zql::OpenFileState &st)
{
    if (!lf.file.Stat(st)) {
        zql::NoteEnd(lf, -1, true); // a device: no size, no end to read
        return true;
    }
    if (st.nSize >= gFileMaxSize) {
        if (bLocked)
            lf.file.Unlock();
        bLocked = lf.file.Lock(false);
        if (!lf.file.Stat(st))
            return true;
    }
    if (st.nSize < gFileMaxSize) { // or another process cleared it meanwhile
        const bool bOurs = st.nIno != 0 && st.nIno == last.nIno && st.nDev == last.nDev
                           && st.nSize == last.nEnd && lf.strFilePath == last.strPath;
        zql::NoteEnd(lf, st.nSize, bOurs);
        return true;
    }
    ZQL_DEBUG("清空文件：", lf.strFilePath);
    if (!lf.file.Truncate())
        return false;
    zql::NoteEnd(lf, 0, true);
    return true;
}

} // namespace

int CZarnApp::WriteFileLog(QString &strFilePath, QString &strLog)
{
    zql::RecordText text;
    text.pStr = &strLog;
    return WriteFileLog(strFilePath, text);
}

int CZarnApp::WriteFileLog(QString &strFilePath, const zql::RecordText &text)
{
    // One lock for every direct-file-log call, never m_mutexApp. A function-
    // local static is built once even when threads race to the first call,
    // and goes before theApp at unload. What it guards is kept from call to
    // call: the clock's strings, where the last line ended, and the buffer
    // a line is built in.
    static QMutex mutex;
    mutex.lock();
    static zql::ClockCache clock;
    static LastLine last;
    static zql::LogFile lf;

    zql::ClockReading clk;
    zql::ReadClock(clk, clock);
    ZQL_DEBUG("日志文件：", strFilePath);

    lf.strFilePath = strFilePath;
    // An empty name cannot be opened.
    if (strFilePath.isEmpty() || !lf.file.Open(strFilePath)) {
        ZQL_DEBUG("文件打开失败：", strFilePath);
        mutex.unlock();
        return 0;
    }
    // A device (no locks there) is written all the same.
    bool bLocked = lf.file.Lock(true);
    int nResult = 0;
    zql::OpenFileState st;
    if (ClearWhenFull(lf, last, bLocked, st)) {
        lf.baSince.resize(0);
        lf.nWritten = 0;
        zql::AppendLine(lf.baSince, clk.stamp, ELT_Log_File, text);
        nResult = 1;
        zql::EndRecord(lf, &nResult);
        zql::WritePending(lf);
    }
    last = LastLine();
    if (nResult == 1 && lf.nEnd >= 0 && st.nIno != 0) {
        // Where nobody wrote between our look and our write, the file now
        // ends with our line; should someone have, the next call sees a
        // size other than this and reads the last byte.
        last.strPath = strFilePath;
        last.nDev = st.nDev;
        last.nIno = st.nIno;
        last.nEnd = lf.nEnd;
    }
    lf.file.Close(); // gives up the lock too
    lf.baSince.resize(0);
    lf.nWritten = 0;
    mutex.unlock();
    return nResult;
}
