// logfile.cpp -- the file mechanics shared by the writers.
#include "logfile.h"
#include "clock.h"
#include "diag.h"

#include <QFileInfo>

#include <chrono>
#include <cstring>
#include <thread>

namespace zql {
namespace {

qint64 MonotonicSec()
{
    return MonotonicMs() / 1000;
}

// Whether the file, found *pnSize bytes long, ends in the middle of a line
// that nobody will finish. Another process may be in the middle of its
// write (a write that spans pages shows page by page): its line is finished
// in a moment, which is waited for. A line that stays unfinished was cut
// short by a writer that died. *pnSize receives the size last seen.
bool EndsTorn(const OsFile &file, qint64 *pnSize)
{
    constexpr int kQuietLooks = 250; // 50 ms of no change
    int nQuiet = 0;
    while (*pnSize > 0 && file.ByteAt(*pnSize - 1) != '\n') {
        if (nQuiet >= kQuietLooks)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        OpenFileState st;
        if (!file.Stat(st))
            return true;
        if (st.nSize != *pnSize) {
            *pnSize = st.nSize;
            nQuiet = 0;
        } else {
            ++nQuiet;
        }
    }
    return false;
}

// The window between two looks at a file, in bytes written (and the
// distance to the cap from which every record looks).
constexpr qsizetype kLookBytes = 64 * 1024;

// How long every record looks once another writer was seen at a look: a
// line of its that a kill cut short is then noticed before the next
// record, not a window later.
constexpr qint64 kLookEachMs = 1000;

// After a look found the file as expected: the records are safe in it.
void ForgetSince(LogFile &lf)
{
    lf.baSince.resize(0);
    lf.nWritten = 0;
    // One very long record should not hold its memory for good.
    if (lf.baSince.capacity() > 4 * kLookBytes)
        lf.baSince.squeeze();
    lf.baSince.reserve(2 * kLookBytes);
}


void NoteFailure(LogFile &lf)
{
    // Once per run of failures; the pause grows so that a roll-over that
    // can never succeed costs next to nothing.
    if (lf.nRetryPause == 0)
        ZQL_DEBUG("备份失败：", lf.strFilePath);
    lf.nRetryPause = lf.nRetryPause == 0 ? 1 : qMin(lf.nRetryPause * 2, 60);
    lf.nRetryAt = MonotonicSec() + lf.nRetryPause;
}

// What lf knows of the file it had open is forgotten before it opens another.
void ForgetFile(LogFile &lf)
{
    lf.file.Close();
    lf.nEnd = -1;
    lf.bNeedLf = false;
    lf.nRetryAt = 0;
    lf.nRetryPause = 0;
    lf.nLookedAtMs = LLONG_MIN;
    lf.nSinceNamed = 0;
    lf.nLookEnd = -1;
    lf.bUnverified = false;
}

// Opens strPath into lf's file, learning what it needs to know of it.
bool OpenFile(LogFile &lf, const QString &strPath)
{
    ForgetFile(lf);
    if (!lf.file.Open(strPath))
        return false;
    OpenFileState st;
    if (lf.file.Stat(st)) {
        lf.bNeedLf = EndsTorn(lf.file, &st.nSize);
        lf.nEnd = st.nSize;
        lf.nLookEnd = st.nSize;
    }
    return true;
}

// Writes one line (a record found glued to another writer's unfinished
// line) again at the end of the file, and makes sure it begins a line
// there; false when it could not be written.
bool RewriteLine(LogFile &lf, const char *p, qint64 n)
{
    for (int nTry = 0; nTry < 3; ++nTry) {
        qint64 nStart = -1;
        if (lf.file.Append(p, n, &n, 1, &nStart) != n) {
            lf.nEnd = -1;
            return false;
        }
        lf.nEnd = nStart >= 0 ? nStart + n : -1;
        if (nStart <= 0 || lf.file.ByteAt(nStart - 1) == '\n')
            return true;
    }
    return false;
}

// The most a look reads back to find our records among what others added.
constexpr qint64 kVerifyBytes = 4 << 20;

// Our records written since the last look, looked for in what the file
// gained since then (nSize: its size now); each one found behind an
// unfinished line is written again. Returns how many were.
int VerifySince(LogFile &lf, qint64 nSize)
{
    const qint64 nFrom = lf.nLookEnd;
    const qint64 nLen = nSize - nFrom;
    if (nFrom < 0 || nLen <= 0 || nLen > kVerifyBytes || lf.nWritten == 0)
        return 0;
    QByteArray region(int(nLen), Qt::Uninitialized);
    region.resize(int(lf.file.ReadAt(nFrom, region.data(), nLen)));
    const char *pBase = lf.baSince.constData();
    const char *p = pBase;
    const char *pEnd = pBase + lf.nWritten;
    int nCursor = 0;
    std::vector<std::pair<qsizetype, qsizetype>> ayGlued;
    while (p < pEnd) {
        const char *q = static_cast<const char *>(std::memchr(p, '\n', size_t(pEnd - p)));
        if (!q)
            break;
        const qsizetype nLine = q + 1 - p;
        if (nLine > 1) {
            const int nAt = region.indexOf(QByteArray::fromRawData(p, int(nLine)), nCursor);
            if (nAt >= 0) {
                if (nAt > 0 && region.at(nAt - 1) != '\n')
                    ayGlued.emplace_back(p - pBase, nLine);
                nCursor = nAt + int(nLine);
            }
        }
        p = q + 1;
    }
    for (const auto &g : ayGlued)
        if (!RewriteLine(lf, pBase + g.first, g.second))
            ZQL_DEBUG("写入失败：", lf.strFilePath);
    return int(ayGlued.size());
}

enum RollResult {
    RollDone,   // the path names a new file, open in lf
    RollReopen, // another process rolled the file over: open the path anew
    RollFailed  // the full file stays and takes the records; tried again later
};

RollResult RollOver(LogFile &lf, const BackupName &bakName)
{
    const QString &strPath = lf.strFilePath;
    // "Is the path still the file I found full" and the rename must be one
    // step among the processes writing this file: otherwise a process could
    // decide on what it saw before another's roll-over and rename the fresh
    // file that one had just begun. The lock is on the file, so all who
    // found the same file full meet on it; whoever comes second finds the
    // path changed.
    const bool bLocked = lf.file.Lock();
    auto unlock = [&] {
        if (bLocked)
            lf.file.Unlock();
    };
    if (!lf.file.IsAt(strPath)) {
        unlock();
        return RollReopen;
    }

    QString strBak;
    RenameResult r = RenameRefused;
    for (int n = 1; n <= 10000; ++n) {
        strBak = bakName(n);
        if (QFileInfo::exists(strBak) || QFileInfo(strBak).isSymLink())
            continue;
        r = RenameNoReplace(strPath, strBak);
        if (r != RenameTargetExists) // taken meanwhile: try the next number
            break;
    }
    if (r == RenameSourceGone) {
        // Removed from outside: the writer opens the path anew.
        unlock();
        return RollReopen;
    }
    if (r != RenameDone) {
        // Refused (another account's file in a sticky folder, a file held
        // without delete sharing on Windows, a name too long). The full file
        // is never copied and emptied instead: another process may be
        // appending to it at this very moment.
        unlock();
        NoteFailure(lf);
        return RollFailed;
    }

    // The full file stays open until the new one is: with no inode or no
    // descriptor left, it goes back under its name and takes the records.
    LogFile fresh;
    if (!OpenFile(fresh, strPath)) {
        if (RenameNoReplace(strBak, strPath) == RenameDone) {
            unlock();
            NoteFailure(lf);
            return RollFailed;
        }
        // The name is taken again: another process began a file there.
        unlock();
        if (!OpenFile(fresh, strPath)) {
            // Nothing lost: the full file, now the backup, takes the records.
            NoteFailure(lf);
            return RollFailed;
        }
    } else {
        unlock();
    }
    ZQL_DEBUG("清空文件：", strPath);
    lf.file = std::move(fresh.file); // closes the full file
    lf.nEnd = fresh.nEnd;
    lf.nLookEnd = fresh.nLookEnd;
    lf.bUnverified = false;
    lf.bNeedLf = fresh.bNeedLf;
    lf.nRetryAt = 0;
    lf.nRetryPause = 0;
    lf.nLookedAtMs = LLONG_MIN;
    lf.nSinceNamed = 0;
    ForgetSince(lf); // they are in the backup
    return RollDone;
}

} // namespace


bool OpenLog(LogFile &lf)
{
    if (OpenFile(lf, lf.strFilePath))
        return true;
    ZQL_DEBUG("文件打开失败：", lf.strFilePath);
    return false;
}

bool ReopenLog(LogFile &lf)
{
    const qint64 nRetryAt = lf.nRetryAt;
    const int nRetryPause = lf.nRetryPause;
    const bool bOpen = OpenFile(lf, lf.strFilePath);
    lf.nRetryAt = nRetryAt;
    lf.nRetryPause = nRetryPause;
    return bOpen;
}

bool OpenNewLog(LogFile &lf, const BackupName &name)
{
    const qint64 nRetryAt = lf.nRetryAt;
    const int nRetryPause = lf.nRetryPause;
    ForgetFile(lf);
    lf.nRetryAt = nRetryAt;
    lf.nRetryPause = nRetryPause;
    for (int n = 1; n <= 10000; ++n) {
        lf.strFilePath = name(n);
        const OsFile::CreateResult r = lf.file.Create(lf.strFilePath);
        if (r == OsFile::NameTaken)
            continue;
        if (r == OsFile::CreateFailed)
            break;
        lf.nEnd = 0; // made just now: empty, and nobody else's
        lf.nLookEnd = 0;
        return true;
    }
    return false;
}

void NoteEnd(LogFile &lf, qint64 nSize, bool bOurs)
{
    lf.bNeedLf = !bOurs && EndsTorn(lf.file, &nSize);
    lf.nEnd = nSize;
    lf.nLookEnd = nSize;
    // Another writer has been here: it may be here now.
    lf.bVerifyEach = !bOurs;
}

ZQL_HOT bool LookDue(const LogFile &lf, qint64 nNowMs, qsizetype nNext, qint64 nCap)
{
    const qint64 nKnown = lf.nEnd + (lf.baSince.size() - lf.nWritten);
    return lf.nEnd < 0 || nNowMs != lf.nLookedAtMs || nNowMs <= lf.nLookEachUntilMs
           || lf.baSince.size() + nNext >= kLookBytes || nKnown >= nCap - kLookBytes;
}

Seen LookAtOpenFile(LogFile &lf, qint64 nNowMs, qint64 *pnSize)
{
    WritePending(lf);
    // The name once per window; within it the open file alone.
    const qint64 nSince = lf.nSinceNamed + lf.baSince.size();
    const bool bName = lf.nEnd < 0 || nNowMs != lf.nLookedAtMs || nSince >= kLookBytes;
    lf.nSinceNamed = bName ? 0 : nSince;
    lf.nLookedAtMs = nNowMs;
    FileLook look;
    if (!(bName ? lf.file.Look(lf.strFilePath, look) : lf.file.LookOpen(look))) {
        *pnSize = lf.nEnd;
        return Seen::Same; // cannot tell: trust what we know
    }
    *pnSize = look.nSize;
    // Another writer's bytes came since the last look, and our records
    // since then were not checked as they went out.
    const bool bVerify = lf.bUnverified && look.nSize != lf.nEnd;
    lf.bUnverified = false;
    if (look.bDeleted) {
        // Deleted by someone else: writing on would fill a file nobody can
        // read. The records since the last look may have gone into it after
        // the deletion: they are written again into the file opened in its
        // place, unless the file shows that the deletion came after them.
        lf.file.Close();
        if (look.bDeletedAfterWrites)
            ForgetSince(lf);
        else
            lf.nWritten = 0;
        ZQL_DEBUG("文件已被删除：", lf.strFilePath);
        return Seen::Deleted;
    }
    if (look.bMoved) {
        // Renamed away (another process rolled it over): what we wrote is
        // in the renamed file; go on in the file now under the name.
        if (bVerify)
            VerifySince(lf, look.nSize);
        lf.file.Close();
        ForgetSince(lf);
        return Seen::Moved;
    }
    if (look.nSize != lf.nEnd) {
        qint64 nNow;
        if (bVerify && VerifySince(lf, look.nSize) > 0 && lf.file.Size(nNow))
            look.nSize = nNow;
        lf.bNeedLf = EndsTorn(lf.file, &look.nSize);
        *pnSize = look.nSize;
        if (lf.nEnd >= 0)
            lf.nLookEachUntilMs = nNowMs + kLookEachMs;
        lf.nEnd = look.nSize;
    }
    if (lf.bOtherWrote)
        lf.nLookEachUntilMs = nNowMs + kLookEachMs;
    lf.bOtherWrote = false;
    lf.bVerifyEach = nNowMs <= lf.nLookEachUntilMs;
    lf.nLookEnd = lf.nEnd;
    ForgetSince(lf);
    return Seen::Same;
}

ZQL_HOT void EndRecord(LogFile &lf, int *pnResult)
{
    lf.ayPending.push_back({qint64(lf.baSince.size()), pnResult});
}

// A write of nData bytes from pData that began at nStart. Behind bytes of
// another writer: if they end in the middle of a line, our first line is
// written again on its own. Kept out of WritePending, whose common case
// (one writer) learns no start.
Q_NEVER_INLINE static void NoteStart(LogFile &lf, const char *pData, qint64 nData, qint64 nStart)
{
    const bool bOther = nStart != lf.nEnd;
    const bool bGlued = bOther && nStart > 0 && pData[0] != '\n' && lf.file.ByteAt(nStart - 1) != '\n';
    lf.bOtherWrote = lf.bOtherWrote || (bOther && lf.nEnd >= 0);
    lf.nEnd = nStart + nData;
    if (bGlued) {
        const char *pLf = static_cast<const char *>(std::memchr(pData, '\n', size_t(nData)));
        const qint64 nLine = pLf ? pLf + 1 - pData : nData;
        if (!RewriteLine(lf, pData, nLine)) {
            if (!lf.ayPending.empty())
                *lf.ayPending.front().pnResult = 0;
            ZQL_DEBUG("写入失败：", lf.strFilePath);
        }
    }
}

ZQL_FLAT void WritePending(LogFile &lf)
{
    if (lf.nWritten == lf.baSince.size())
        return;
    if (!lf.file.IsOpen()) {
        // The file could not be opened: nothing of this reaches it.
        for (const LogFile::Pending &p : lf.ayPending)
            *p.pnResult = 0;
        lf.ayPending.clear();
        lf.baSince.truncate(int(lf.nWritten));
        return;
    }
    if (lf.bNeedLf) {
        lf.baSince.insert(int(lf.nWritten), '\n');
        for (LogFile::Pending &p : lf.ayPending)
            ++p.nEnd;
    }
    // The line ends, relative to what is written now: the records' own
    // (ascending), then the end of all, which differs where records since
    // the last look are written again or a line feed went first.
    const qint64 nData = lf.baSince.size() - lf.nWritten;
    qint64 ayEndsNear[17];
    std::vector<qint64> ayEndsFar;
    qint64 *ayEnds = ayEndsNear;
    if (lf.ayPending.size() >= 16) {
        ayEndsFar.resize(lf.ayPending.size() + 1);
        ayEnds = ayEndsFar.data();
    }
    int nEnds = 0;
    for (const LogFile::Pending &p : lf.ayPending)
        ayEnds[nEnds++] = p.nEnd - lf.nWritten;
    if (nEnds == 0 || ayEnds[nEnds - 1] != nData)
        ayEnds[nEnds++] = nData;
    const char *pData = lf.baSince.constData() + lf.nWritten;
    qint64 nStart = -1;
    const bool bStart = lf.bVerifyEach || OsFile::kStartFree;
    const qint64 nKept = lf.file.Append(pData, nData, ayEnds, nEnds, bStart ? &nStart : nullptr);
    if (nKept > 0)
        lf.bNeedLf = false;
    if (nKept == nData) {
        if (nStart < 0) {
            if (lf.nEnd >= 0)
                lf.nEnd += nData;
            lf.bUnverified = true;
        } else {
            NoteStart(lf, pData, nData, nStart);
        }
        lf.nWritten = lf.baSince.size();
    } else {
        for (const LogFile::Pending &p : lf.ayPending)
            if (p.nEnd - lf.nWritten > nKept)
                *p.pnResult = 0;
        lf.baSince.truncate(int(lf.nWritten + nKept));
        lf.nWritten = lf.baSince.size();
        lf.nEnd = -1; // look at the file's end again before the next record
        ZQL_DEBUG("写入失败：", lf.strFilePath);
    }
    lf.ayPending.clear();
}

bool RollOverFull(LogFile &lf, const BackupName &bakName)
{
    WritePending(lf);
    const bool bDue = lf.nRetryPause == 0 || MonotonicSec() >= lf.nRetryAt;
    if (bDue) {
        if (RollOver(lf, bakName) != RollReopen)
            return true;
    } else if (lf.file.IsAt(lf.strFilePath)) {
        return true; // it goes on taking records until the next attempt
    }
    // Another process rolled the file over: follow it to the new file at
    // once rather than fill the backup.
    lf.file.Close();
    return false;
}

void RetryLeft(LogFile &lf, const BackupName &bakName, qint64 nCap)
{
    if (lf.nRetryPause == 0 || MonotonicSec() < lf.nRetryAt)
        return;
    LogFile left;
    RollResult r = RollReopen; // nothing more to do
    // Opened only where it is still there (opening makes a missing file).
    if (QFileInfo::exists(lf.strLeftPath)) {
        qint64 nSize = 0;
        const bool bOpen = OpenFile(left, lf.strLeftPath) && left.file.Size(nSize);
        left.strFilePath = lf.strLeftPath;
        // "备份失败：" was said already: the pause goes on doubling.
        left.nRetryAt = lf.nRetryAt;
        left.nRetryPause = lf.nRetryPause;
        if (!bOpen) {
            NoteFailure(left); // no descriptor now: later
            r = RollFailed;
        } else if (nSize >= nCap) {
            r = RollOver(left, bakName);
        }
    }
    if (r == RollFailed) {
        lf.nRetryAt = left.nRetryAt;
        lf.nRetryPause = left.nRetryPause;
    } else {
        lf.nRetryAt = 0;
        lf.nRetryPause = 0;
    }
    // A new file RollOver began under the name closes with left.
}

} // namespace zql
