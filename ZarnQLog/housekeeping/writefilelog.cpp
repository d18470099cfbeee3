// writefilelog.cpp -- the direct file log: one time-stamped line appended to
// a file the caller names, opened and closed within the call.
#include "../zarnqlog.h"
#include "../io/clock.h"
#include "../io/diag.h"
#include "../io/logtext.h"
#include "../io/platform.h"


namespace {

// Where this process's last line of the direct file log ended (REQUIRES the
// direct file log's mutex): the same path found just that long ends with
// that line, so its last byte need not be read. (Only a file put in its
// place by someone else with exactly that length would be taken for it.)
struct LastLine {
    QString strPath;
    qint64 nEnd = -1;
};

// Empties the open file when it is at the cap. Other processes may append
// to the same file at this moment. The clearing holds the file's lock
// exclusively and looks at the size again under it, so that of several
// processes finding the file full only the first empties it, and a line
// written into the emptied file is never cleared away on stale information.
// An append needs no lock: it lands whole before the clearing or whole
// after it (Truncate never meets an Append halfway), and one that lands
// before is a line of the full file, cleared with the rest as any line
// written a moment earlier. The file is emptied in place rather than
// deleted and made anew: another process's open handle would write into
// the deleted file. Learns the file's end otherwise. False when it could
// not be emptied.
bool ClearWhenFull(zql::LogFile &lf, const LastLine &last)
{
    qint64 nSize = 0;
    if (!lf.file.Size(nSize)) {
        zql::NoteEnd(lf, -1, true); // a device: no size, no end to read
        return true;
    }
    if (nSize >= gFileMaxSize) {
        // A device (no locks there) is written all the same.
        lf.file.Lock();
        if (!lf.file.Size(nSize))
            return true;
    }
    if (nSize < gFileMaxSize) { // or another process cleared it meanwhile
        zql::NoteEnd(lf, nSize, nSize == last.nEnd && lf.strFilePath == last.strPath);
        return true;
    }
    ZQL_DEBUG("清空文件：", lf.strFilePath);
    if (!lf.file.Truncate())
        return false;
    zql::NoteEnd(lf, 0, true);
    return true;
}

// What the direct file log keeps from call to call, under its own lock
// (never m_mutexApp): the clock's strings, where the last line ended, and
// the buffer a line is built in. Made during theApp's construction, so gone
// only after theApp, whose clean-up first waits for a call in progress:
// a host thread may still be in a call while the process exits.
struct DirectLog {
    QMutex mutex;
    zql::ClockCache clock;
    LastLine last;
    zql::LogFile lf;
};

DirectLog &Direct()
{
    static DirectLog d; // built once even when threads race to the first call
    return d;
}

} // namespace

void CZarnApp::PrepareFileLog()
{
    Direct();
}

void CZarnApp::CloseFileLog()
{
    // A call past the closed door's first look finishes; later ones see it
    // under the lock.
    if (zql::ProcessExiting())
        return; // Windows: the other threads are stopped, one may hold the lock for good
    DirectLog &d = Direct();
    d.mutex.lock();
    d.mutex.unlock();
}

int CZarnApp::WriteFileLog(QString &strFilePath, QString &strLog)
{
    zql::RecordText text;
    text.pStr = &strLog;
    return WriteFileLog(strFilePath, text);
}

int CZarnApp::WriteFileLog(QString &strFilePath, const zql::RecordText &text, const char *szPathUtf8)
{
    DirectLog &d = Direct();
    QMutex &mutex = d.mutex;
    mutex.lock();
    zql::ClockCache &clock = d.clock;
    LastLine &last = d.last;
    zql::LogFile &lf = d.lf;
    if (gbAppClosed.load(std::memory_order_relaxed)) {
        mutex.unlock();
        return 0;
    }

    zql::ClockReading clk;
    zql::ReadClock(clk, clock);
    ZQL_DEBUG("日志文件：", strFilePath);

    lf.strFilePath = strFilePath;
    // An empty name cannot be opened.
    if (strFilePath.isEmpty() || !lf.file.Open(strFilePath, szPathUtf8)) {
        ZQL_DEBUG("文件打开失败：", strFilePath);
        mutex.unlock();
        return 0;
    }
    int nResult = 0;
    if (ClearWhenFull(lf, last)) {
        lf.baSince.resize(0);
        lf.nWritten = 0;
        zql::AppendLine(lf.baSince, clk.stamp, ELT_Log_File, text);
        nResult = 1;
        zql::EndRecord(lf, &nResult);
        zql::WritePending(lf);
    }
    last = LastLine();
    if (nResult == 1 && lf.nEnd >= 0) {
        // Where nobody wrote between our look and our write, the file now
        // ends with our line; should someone have, the next call sees a
        // size other than this and reads the last byte.
        last.strPath = strFilePath;
        last.nEnd = lf.nEnd;
    }
    lf.file.Close(); // gives up the lock too, if the clearing took it
    lf.baSince.resize(0);
    lf.nWritten = 0;
    mutex.unlock();
    return nResult;
}
