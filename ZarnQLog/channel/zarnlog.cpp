// zarnlog.cpp -- the channel: routing by record type, the writers of the
// operation, debug and error logs, and the queue that lets one thread write
// the records of several.
//
// REQUIRES: the routing and the writers run only in the channel's writer
// (one thread at a time, see WriteRecords); Push and TakeWriter run under
// theApp's m_mutexApp.
#include "../zarnqlog.h"
#include "../io/clock.h"
#include "../io/diag.h"
#include "../io/logtext.h"
#include "../io/platform.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Every channel's three files, for the bound on open files. A writer that
// is to open a file while the library holds as many as the bound allows
// closes the ones used longest ago first. A file is closed only by a
// thread that holds its channel's writer's role: its own writer, or another
// channel's writer that took the role because nothing was being written
// or waiting there; it never waits for a role, and holds the table's mutex
// only to look (no other lock is taken under it), so no two threads can
// wait for each other.
struct FileTable {
    std::mutex mutex;
    std::vector<std::pair<CZarnLog *, zql::LogFile *>> files;
    // The bound, looked up again at most once a second: a host may change
    // its limit while it runs.
    std::atomic<qint64> nBoundUntilMs{LLONG_MIN};
    std::atomic<int> nBound{256};
};

FileTable &Files()
{
    static FileTable table;
    return table;
}

int Bound()
{
    FileTable &t = Files();
    const qint64 nNow = zql::MonotonicMs();
    if (nNow >= t.nBoundUntilMs.load(std::memory_order_relaxed)) {
        t.nBound.store(zql::OpenFileBound(), std::memory_order_relaxed);
        t.nBoundUntilMs.store(nNow + 1000, std::memory_order_relaxed);
    }
    return t.nBound.load(std::memory_order_relaxed);
}

} // namespace

CZarnLog::CZarnLog()
    : m_strLogName(QStringLiteral("Zarn")),
      m_nServerLog(0),
      m_nMergeDebugLog(1)
{
    FileTable &t = Files();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (zql::LogFile *lf : {&m_fileLog, &m_fileDebug, &m_fileError})
        t.files.emplace_back(this, lf);
}

CZarnLog::~CZarnLog()
{
    FileTable &t = Files();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.files.erase(std::remove_if(t.files.begin(), t.files.end(), [this](const auto &f) { return f.first == this; }),
                  t.files.end());
}

void CZarnLog::PrepareFileTable()
{
    Files();
}

int CZarnLog::Initial(QString strLogName, int nServerLog, int nMergeDebugLog)
{
    m_strLogName = strLogName;
    m_nServerLog = nServerLog;
    m_nMergeDebugLog = nMergeDebugLog;
    return 1;
}

namespace {

// Makes the folder of the file again (the last level only): a deletion of a
// log file often took its day folder too, or the whole log root.
void RemakeFolder(const zql::LogFile &lf)
{
    theApp.KeepLogDir();
    CreateDir(lf.strFilePath.left(lf.strFilePath.lastIndexOf(QLatin1Char('/')) + 1));
}

// Records written into a file deleted since the last look are written again
// at the next look; a file closed for good has none, so it gets one more
// look first. Without it the last records before an unload, written into a
// file deleted a moment earlier, would be lost with it.
void CloseLog(zql::LogFile &lf)
{
    zql::WritePending(lf);
    if (lf.file.IsOpen() && !lf.baSince.isEmpty()) {
        qint64 nSize = 0;
        if (zql::LookAtOpenFile(lf, lf.nLookedAtMs, &nSize) == zql::Seen::Deleted
            && lf.nWritten < lf.baSince.size()) {
            RemakeFolder(lf);
            if (zql::OpenLog(lf))
                zql::WritePending(lf);
        }
    }
    lf.file.Close();
}

// Closes lf for the bound on open files, as a file is closed for good
// (CloseLog: what waits written, and the look that catches a deletion,
// whose records are written again into the file opened in its place); its
// next record opens it again.
void ParkLog(zql::LogFile &lf)
{
    if (!lf.file.IsOpen())
        return;
    CloseLog(lf);
    lf.bParked = true;
    lf.nUsedMs.store(-1, std::memory_order_relaxed);
}

} // namespace

int CZarnLog::Release()
{
    for (zql::LogFile *lf : {&m_fileDebug, &m_fileLog, &m_fileError}) {
        CloseLog(*lf);
        lf->bParked = false;
        lf->nUsedMs.store(-1, std::memory_order_relaxed);
    }
    return 1;
}

void CZarnLog::MakeRoom(const zql::LogFile *pOpening)
{
    const int nBound = Bound();
    if (zql::OsFile::OpenCount() < nBound)
        return;
    // A sixteenth of the bound more than needed, so that this does not come
    // back at every open while many channels take turns.
    const int nTarget = nBound - qMax(1, nBound / 16);
    struct Open {
        qint64 nUsedMs;
        CZarnLog *log;
        zql::LogFile *lf;
    };
    std::vector<Open> ayOpen;
    {
        FileTable &t = Files();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (const auto &f : t.files) {
            const qint64 nUsed = f.second->nUsedMs.load(std::memory_order_relaxed);
            if (nUsed >= 0 && f.second != pOpening)
                ayOpen.push_back({nUsed, f.first, f.second});
        }
    }
    std::sort(ayOpen.begin(), ayOpen.end(), [](const Open &a, const Open &b) { return a.nUsedMs < b.nUsedMs; });
    for (const Open &o : ayOpen) {
        if (zql::OsFile::OpenCount() <= nTarget)
            break;
        if (o.log == this) {
            ParkLog(*o.lf);
        } else if (o.log->TakeWriterNow()) {
            ParkLog(*o.lf);
            o.log->ReleaseWriter();
        }
    }
}

bool CZarnLog::TakeWriterNow()
{
    bool bFree = false;
    return !m_pQueue.load(std::memory_order_acquire)
           && m_bWriting.compare_exchange_strong(bFree, true, std::memory_order_acquire);
}

void CZarnLog::ReleaseWriter()
{
    // A record pushed meanwhile found the role taken: it is written here,
    // as any writer does before it gives up the role.
    if (GiveUpWriter())
        WriteRecords();
}

bool CZarnLog::ReopenParked(zql::LogFile &lf)
{
    lf.bParked = false;
    MakeRoom(&lf);
    if (zql::ReopenLog(lf))
        return true;
    // Deleted meanwhile with its folder, or the root: made again, as for a
    // deletion found at a look.
    RemakeFolder(lf);
    if (zql::ReopenLog(lf))
        return true;
    ZQL_DEBUG("文件打开失败：", lf.strFilePath);
    return false;
}

ZQL_HOT void CZarnLog::Push(ZarnRecord *rec)
{
    rec->pNext = m_pQueue.load(std::memory_order_relaxed);
    while (!m_pQueue.compare_exchange_weak(rec->pNext, rec, std::memory_order_seq_cst))
        ;
}

ZQL_HOT void CZarnLog::Complete(ZarnRecord &rec)
{
    // A caller that finds no writer becomes the writer; the others wait for
    // their record to be done, spinning first (the writer takes a few
    // microseconds for a batch), then asleep, so that waiting threads do
    // not take the processor the writer needs.
    //
    // The writer's flag is looked at first right after the push: a writer
    // giving up its role either sees the record queued or this look sees
    // the role free. Later looks are only a fallback and come seldom: each
    // one takes a copy of the flag's cache line that the next writer must
    // take back, which costs several threads on one channel a third of
    // their throughput.
    for (int nSpins = 0;; ++nSpins) {
        if (rec.nState.load(std::memory_order_acquire) != 0)
            return;
        if (nSpins % 128 == 0 && !m_bWriting.load(std::memory_order_relaxed)
            && !m_bWriting.exchange(true, std::memory_order_acquire)) {
            WriteRecords();
            continue;
        }
        if (nSpins < 2000) {
            zql::CpuRelax();
            continue;
        }
        std::unique_lock<std::mutex> lock(m_mutexSleep);
        m_nSleepers.fetch_add(1, std::memory_order_seq_cst);
        while (rec.nState.load(std::memory_order_seq_cst) == 0)
            m_cvSleep.wait(lock);
        m_nSleepers.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
}

ZQL_HOT bool CZarnLog::TakeWriter()
{
    // Nobody else can take the writer's role meanwhile: a thread waiting
    // in Complete has a record queued or being written, and a new record
    // needs m_mutexApp.
    bool bFree = false;
    return !m_pQueue.load(std::memory_order_relaxed)
           && m_bWriting.compare_exchange_strong(bFree, true, std::memory_order_acquire);
}

ZQL_FLAT int CZarnLog::WriteAlone(ZarnRecord &rec)
{
    Route(rec);
    WritePendingFiles();
    // Records queued meanwhile are written by this thread, as any writer
    // does before it gives up the role.
    if (GiveUpWriter())
        WriteRecords();
    return rec.nResult;
}

// Routes one record (its bytes wait in its files' buffers); a file it
// could not be routed to makes its result 0.
ZQL_HOT void CZarnLog::Route(ZarnRecord &rec)
{
    m_pnResult = &rec.nResult;
    if (WriteLog(rec.nLogType, rec.text) == 0)
        rec.nResult = 0;
    m_pnResult = nullptr;
}

ZQL_FLAT void CZarnLog::WritePendingFiles()
{
    // Most records go to one file: the others have nothing waiting.
    for (zql::LogFile *lf : {&m_fileLog, &m_fileDebug, &m_fileError})
        if (lf->nWritten != lf->baSince.size())
            zql::WritePending(*lf);
}

// Gives up the writer's role. A record pushed after the queue was found
// empty is either seen here (true: this thread took the role back and
// writes it) or its caller finds no writer and writes it itself.
ZQL_HOT bool CZarnLog::GiveUpWriter()
{
    m_bWriting.store(false, std::memory_order_seq_cst);
    return m_pQueue.load(std::memory_order_seq_cst) && !m_bWriting.exchange(true, std::memory_order_acquire);
}

bool CZarnLog::Idle() const
{
    return !m_bWriting.load(std::memory_order_acquire) && !m_pQueue.load(std::memory_order_acquire);
}

void CZarnLog::WaitIdle()
{
    while (!Idle())
        std::this_thread::yield();
}

// Takes the records queued, oldest first, into the batch (a list ending
// in *ppTail); returns how many.
ZQL_HOT int CZarnLog::TakeQueued(ZarnRecord **ppHead, ZarnRecord **ppTail)
{
    ZarnRecord *pList = m_pQueue.exchange(nullptr, std::memory_order_acquire);
    // Newest first: turn it round, so that they go out in the order of
    // their calls.
    ZarnRecord *pOld = nullptr, *pLast = pList;
    int n = 0;
    while (pList) {
        ZarnRecord *pNext = pList->pNext;
        pList->pNext = pOld;
        pOld = pList;
        pList = pNext;
        ++n;
    }
    if (pOld) {
        if (*ppTail)
            (*ppTail)->pNext = pOld;
        else
            *ppHead = pOld;
        *ppTail = pLast;
    }
    return n;
}

ZQL_HOT void CZarnLog::WriteRecords()
{
    for (;;) {
        ZarnRecord *pHead = nullptr, *pTail = nullptr;
        int nBatch = TakeQueued(&pHead, &pTail);
        while (pHead) {
            // Several threads on this channel: their records come a moment
            // apart. Waiting that moment (a few dozen pauses, and only where
            // the last batch held several) lets one write carry them all.
            // Longer waits were measured to cost more than they gather: the
            // waiting threads' records wait with the batch.
            for (int i = 0; nBatch < m_nLastBatch && i < 16; ++i) {
                if (m_pQueue.load(std::memory_order_relaxed))
                    nBatch += TakeQueued(&pHead, &pTail);
                else
                    zql::CpuRelax();
            }
            for (ZarnRecord *r = pHead; r; r = r->pNext) {
                Route(*r);
                // Those that came while these were formatted go along.
                if (!r->pNext && m_pQueue.load(std::memory_order_relaxed))
                    nBatch += TakeQueued(&pHead, &pTail);
            }
            m_nLastBatch = nBatch;
            // One write per file for the whole batch, before any of its
            // callers returns.
            WritePendingFiles();
            for (ZarnRecord *r = pHead; r;) {
                ZarnRecord *pNext = r->pNext; // r may be gone once it is done
                r->nState.store(1, std::memory_order_seq_cst);
                r = pNext;
            }
            if (m_nSleepers.load(std::memory_order_seq_cst) > 0) {
                std::lock_guard<std::mutex> lock(m_mutexSleep);
                m_cvSleep.notify_all();
            }
            pHead = pTail = nullptr;
            nBatch = TakeQueued(&pHead, &pTail);
        }
        if (!GiveUpWriter())
            return;
    }
}

ZQL_HOT int CZarnLog::WriteLog(int nLogType, const zql::RecordText &text)
{
    if (nLogType == ELT_Log_Debug)
        return WriteDebugLog(text);
    if (nLogType == ELT_Log_Error) {
        // Each file gets the line it can take, whatever the other did.
        const int nComm = WriteCommLog(ELT_Log_Error, text);
        const int nErr = WriteErrorLog(text);
        return (nComm && nErr) ? 1 : 0;
    }
    return WriteCommLog(nLogType, text);
}

ZQL_HOT int CZarnLog::WriteCommLog(int nLogType, const zql::RecordText &text)
{
    if (m_nServerLog != 0)
        return WriteCommLogServer(nLogType, text);
    return WriteDayFile(m_fileLog, QStringLiteral("Log"), nLogType, text, false);
}

// A full file whose roll-over is refused (another account's file in a
// sticky folder, a file held without delete sharing) takes records up to
// twice the cap. Past that, this writer goes on in a file of its own under
// the file's first free numbered name (<name>_Log_2.log, <name>_Error_2.log;
// the next one when that is full too) and stays there, until a new day for
// a day file: the file left stays as it is (never copied and emptied:
// another process may be writing it), and its roll-over is still tried on
// the same pauses. Staying keeps the files in the order zqlog-cat reads
// them: the file left (or its backup, once it is rolled over) before the
// own files, which come after the file under its own name.
constexpr qint64 kRefusedCap = 2 * gFileMaxSize;

bool CZarnLog::AfterLook(zql::LogFile &lf, qint64 nSize, const zql::BackupName &bakName)
{
    // A roll-over opens the new file before it closes the full one.
    MakeRoom(&lf);
    if (nSize < gFileMaxSize) {
        if (!lf.strLeftPath.isEmpty())
            zql::RetryLeft(lf, bakName, gFileMaxSize);
        return true;
    }
    if (lf.strLeftPath.isEmpty()) {
        if (!zql::RollOverFull(lf, bakName))
            return false;
        if (!zql::RollOverRefused(lf) || nSize < kRefusedCap)
            return true;
        lf.strLeftPath = lf.strFilePath;
    } else {
        zql::RetryLeft(lf, bakName, gFileMaxSize);
    }
    // Past the bound, or the own file full: the next file of its own.
    const QString strLeft = lf.strLeftPath;
    const bool bOpen = zql::OpenNewLog(lf, [&](int n) { return zql::NumberedName(strLeft, n + 1); });
    ZQL_DEBUG("日志路径：", lf.strFilePath);
    if (bOpen)
        return true;
    ZQL_DEBUG("文件打开失败：", lf.strFilePath);
    // None could be made (no inode, no descriptor): the file left takes the
    // records again, rather than none.
    lf.strFilePath = strLeft;
    lf.strLeftPath.clear();
    return false;
}

int CZarnLog::WriteCommLogServer(int nLogType, const zql::RecordText &text)
{
    return WriteDayFile(m_fileLog, QStringLiteral("Log"), nLogType, text, true);
}

int CZarnLog::WriteDebugLog(const zql::RecordText &text)
{
    // One process-wide note that debug records are being dropped; channels
    // write in parallel, so the note is taken with an atomic exchange.
    static std::atomic<int> nLogNum{0};
    if (theApp.m_nDebug.load(std::memory_order_relaxed) < 1) {
        if (nLogNum.load(std::memory_order_relaxed) == 0 && nLogNum.exchange(1) == 0)
            ZQL_DEBUG("不写调试日志：Debug.ini[system]Debug=0！", QString());
        return 1;
    }
    if (m_nMergeDebugLog != 0)
        return WriteCommLog(ELT_Log_Debug, text);
    if (m_nServerLog != 0)
        return WriteDebugLogServer(text);
    return WriteDayFile(m_fileDebug, QStringLiteral("Debug"), ELT_Log_Debug, text, false);
}

int CZarnLog::WriteDebugLogServer(const zql::RecordText &text)
{
    return WriteDayFile(m_fileDebug, QStringLiteral("Debug"), ELT_Log_Debug, text, true);
}

ZQL_HOT int CZarnLog::GetPCCurrentTime(zql::ClockReading &clk)
{
    zql::ReadClock(clk, m_clock);
    return 1;
}

// The operation and debug logs in both variants.
//   normal: <day>/<name>_<tag>.log; at the cap it is moved to the
//           time-stamped name and begun again; a new day opens the new
//           day's file (also when the old one is full).
//   timed:  <day>/<name>_<time>_<tag>_frist.log at the first open, then a
//           new <day>/<name>_<time>_<tag>.log at the cap or a new day, or
//           its first free numbered form (_2, _3, ...) where that is taken.
// The file is looked at once per window (LookDue); between looks the size
// this writer knows decides.
ZQL_HOT int CZarnLog::WriteDayFile(zql::LogFile &lf, const QString &strTag, int nLogType, const zql::RecordText &text,
                           bool bTimed)
{
    // The clock strings are made only where a path needs them: the common
    // record compares and writes the cached characters as they are.
    zql::ClockReading clk;
    GetPCCurrentTime(clk);

    bool bReady = lf.file.IsOpen();
    if (bReady) {
        // Within one second the date cannot change: it is compared once.
        const bool bNewDay = clk.nSec != lf.nDaySec
            && (clk.date.size() != lf.strDay.size()
                || memcmp(clk.date.data(), lf.strDay.constData(), size_t(clk.date.size()) * 2) != 0);
        if (!bNewDay)
            lf.nDaySec = clk.nSec;
        bReady = !bNewDay && !zql::LookDue(lf, clk.nMSec, text.size(), gFileMaxSize);
    }
    bool bFirst = false;
    if (!bReady && !PrepareDayFile(lf, clk, strTag, bTimed, &bFirst))
        return 0;

    // The separator and the record go out in one write: whole lines only.
    if (bFirst)
        zql::AppendSeparator(lf.baSince, clk.stamp, gstrFirstChar);
    zql::AppendLine(lf.baSince, clk.stamp, nLogType, text);
    zql::EndRecord(lf, m_pnResult);
    lf.nUsedMs.store(clk.nMSec, std::memory_order_relaxed);
    return 1;
}

// Kept out of WriteDayFile, whose common record needs none of it: the file
// opened again where it was closed for the bound on open files (without a
// separator: that marks a file the writer began), the look at the open
// file and what it finds (a new day, the cap, a deletion), or the first
// open (*pbFirst: the separator goes first). False when the file could not
// be opened. Inlined, it cost the common record 12 instructions (963
// against 951 a record) and one thread about 2 % against floor A (medians
// of ten alternating runs, 2027-01-03).
Q_NEVER_INLINE bool CZarnLog::PrepareDayFile(zql::LogFile &lf, zql::ClockReading &clk, const QString &strTag,
                                             bool bTimed, bool *pbFirst)
{
    if (lf.bParked && !ReopenParked(lf))
        return false;
    bool bNeedOpen = false;
    if (lf.file.IsOpen()) {
        const bool bNewDay = clk.nSec != lf.nDaySec && clk.date != QStringView(lf.strDay);
        if (!bNewDay)
            lf.nDaySec = clk.nSec;
        qint64 nSize = 0;
        const zql::Seen seen = zql::LookAtOpenFile(lf, clk.nMSec, &nSize);
        if (seen != zql::Seen::Same) {
            // Deleted or moved: open the path anew (or the new day's file
            // below). The day folder may have gone with it, deleted or moved
            // away whole (an archiver taking today's folder).
            bNeedOpen = true;
            if (!bNewDay)
                RemakeFolder(lf);
        }
        const bool bFull = nSize >= gFileMaxSize;
        if (bTimed && (bFull || bNewDay)) {
            // A file of its own: the name of this second may be the file
            // just filled, or another process's.
            lf.strDay = clk.date.toString();
            lf.nDaySec = clk.nSec;
            MakeRoom(&lf);
            if (!BeginTimedFile(lf, lf.strDay, clk.time.toString(), strTag)) {
                zql::WritePending(lf); // what waited cannot reach it either
                return false;
            }
            bNeedOpen = false;
        } else if (bNewDay) {
            lf.file.Close();
            bNeedOpen = true;
            lf.strLeftPath.clear();
            lf.strFilePath = GetLogPath(clk.date.toString(), strTag);
        } else if (!bNeedOpen && (bFull || !lf.strLeftPath.isEmpty())) {
            // The backup name is the time-stamped one of today's folder.
            QString strBak;
            bNeedOpen = !AfterLook(lf, nSize, [&](int n) {
                if (strBak.isEmpty())
                    strBak = GetLogPath(clk.date.toString(), clk.time.toString(), strTag, false);
                return zql::NumberedName(strBak, n);
            });
        }
    } else {
        *pbFirst = !bTimed;
        bNeedOpen = true;
        lf.strLeftPath.clear();
        lf.strFilePath = bTimed ? GetLogPath(clk.date.toString(), clk.time.toString(), strTag, true)
                                : GetLogPath(clk.date.toString(), strTag);
    }

    if (bNeedOpen) {
        lf.strDay = clk.date.toString(); // before the open, so also when it fails
        lf.nDaySec = clk.nSec;
        MakeRoom(&lf);
        if (!zql::OpenLog(lf)) {
            zql::WritePending(lf); // what waited cannot reach it either
            return false;
        }
    }
    return true;
}

// The error log: one file per channel in the log root, across days.
int CZarnLog::WriteErrorLog(const zql::RecordText &text)
{
    zql::ClockReading clk;
    GetPCCurrentTime(clk);

    if (Q_UNLIKELY(m_fileError.bParked) && !ReopenParked(m_fileError))
        return 0;
    bool bNeedOpen = true;
    if (m_fileError.file.IsOpen()) {
        bNeedOpen = false;
        if (zql::LookDue(m_fileError, clk.nMSec, text.size(), gFileMaxSize)) {
            qint64 nSize = 0;
            // Backup names carry the time but no date, so clashes with
            // earlier days are likely: they are numbered.
            QString strBak;
            bNeedOpen = zql::LookAtOpenFile(m_fileError, clk.nMSec, &nSize) != zql::Seen::Same
                        || ((nSize >= gFileMaxSize || !m_fileError.strLeftPath.isEmpty())
                            && !AfterLook(m_fileError, nSize, [&](int n) {
                               if (strBak.isEmpty())
                                   strBak = GetErrPath(clk.time.toString());
                               return zql::NumberedName(strBak, n);
                           }));
        }
    } else {
        m_fileError.strLeftPath.clear();
        m_fileError.strFilePath = GetErrPath(QString());
    }
    if (bNeedOpen) {
        // The error log lies in the log root itself.
        theApp.KeepLogDir();
        MakeRoom(&m_fileError);
    }
    if (bNeedOpen && !zql::OpenLog(m_fileError)) {
        zql::WritePending(m_fileError);
        return 0;
    }
    zql::AppendLine(m_fileError.baSince, clk.stamp, ELT_Log_Error, text);
    zql::EndRecord(m_fileError, m_pnResult);
    m_fileError.nUsedMs.store(clk.nMSec, std::memory_order_relaxed);
    return 1;
}
