// logfile.h -- private: the file mechanics every writer shares (open for
// appending, look at the open file, write whole lines, roll a full file
// over). What a file is called, and when to roll it, is the writers'.
#ifndef ZARNQLOG_LOGFILE_H
#define ZARNQLOG_LOGFILE_H

#include "platform.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <climits>
#include <functional>
#include <vector>

namespace zql {

// A log file a writer keeps open, with what the writer knows of it. Other
// processes of this library may append to the same file at any time.
//
// Looking at the file (its size, whether it was deleted or moved) costs a
// system call as dear as the write itself, so a writer looks at most once
// per window: every millisecond of clock time, every 64 KiB it wrote, and
// at every record once the size it knows nears the cap or another writer
// was seen. Alone, the writer knows the size exactly from its own writes,
// so the cap is exact; with other processes a file may pass the cap by what
// they wrote within one window. Whether the name still leads to the file
// (another process may have rolled it over) is asked once per window; the
// looks in between, near the cap or after another writer, ask the open file
// alone. The records written since the last look
// are kept: where the look finds the file deleted, they are written again
// into the file opened in its place, so that none is lost to the deletion.
struct LogFile {
    OsFile file;
    QString strFilePath; // the file in use, or last tried
    QString strDay;      // the date ("yyyy-MM-dd") it was opened for, where
                         // files are kept per day
    qint64 nDaySec = LLONG_MIN; // a second (since the epoch) whose date is strDay
    // The file's size after our last write, as far as we know; -1 when
    // unknown. A size found different means another writer was there.
    qint64 nEnd = -1;
    // The file does not end with a line feed (a writer was killed in the
    // middle of its line): the next write begins with one, so that every
    // record starts a line of its own.
    bool bNeedLf = false;
    // A roll-over that failed is tried again after a pause that doubles
    // each time, up to a minute (seconds on a monotonic clock); 0: none
    // failed.
    qint64 nRetryAt = 0;
    int nRetryPause = 0;
    // The last look (ms of the clock the records are stamped with), and
    // until when every record looks (another writer was seen).
    qint64 nLookedAtMs = LLONG_MIN;
    qint64 nLookEachUntilMs = LLONG_MIN;
    // Bytes written within the window, since the last look at the name.
    qint64 nSinceNamed = 0;
    // A writer killed in the middle of its line, just before one of our
    // writes, leaves that write's first record at the end of its unfinished
    // line. Where another writer has been lately, each write learns where
    // it began and checks the byte before (bVerifyEach); otherwise the next
    // look that finds another writer's bytes looks for our records in what
    // was added since the last look (from nLookEnd). A record found glued
    // to such a line is written again, on a line of its own.
    qint64 nLookEnd = -1;
    bool bVerifyEach = false;
    bool bUnverified = false; // writes since the last look not checked
    bool bOtherWrote = false; // a checked write found another writer's bytes before it
    // The bytes of the records since the last look; those from nWritten on
    // wait for the write of their batch, each with the place of its result.
    QByteArray baSince;
    qsizetype nWritten = 0;
    struct Pending {
        qint64 nEnd; // offset in baSince after the record
        int *pnResult;
    };
    std::vector<Pending> ayPending;
    // A full file this writer could not roll over and left for a file of
    // its own (strFilePath); empty while it writes under the file's own
    // name. The retry pauses are that file's (RetryLeft).
    QString strLeftPath;
    // Closed to keep the files open within their bound, not by the writer's
    // own choice: the writer opens it again at its next record, where it
    // was, as if it had stayed open.
    bool bParked = false;
    // When the writer last wrote to the open file (ms of the records' clock),
    // -1 while it is not open: read by other threads, which close the files
    // used longest ago when the bound is reached.
    std::atomic<qint64> nUsedMs{-1};
};

// Opens lf.strFilePath for appending (closing what lf had open, keeping the
// records that wait); on failure says "文件打开失败：" with the path.
bool OpenLog(LogFile &lf);
// The same for a file closed to keep within the bound, keeping what the
// writer knows besides the file (a refused roll-over's pauses), quietly
// (false: not opened, nothing said).
bool ReopenLog(LogFile &lf);

// The name to try for a new file: n = 1 first, then 2, 3, ... when the
// names before are taken.
using BackupName = std::function<QString(int n)>;

// Begins a file of this writer's own (closing what lf had open, keeping the
// records that wait): the first of name(1), name(2), ... that does not
// exist yet, made by this call, so that no other writer (another process
// trying the same names) shares it, and a full file of that name is never
// taken up again. lf.strFilePath names it, or on failure (a folder that
// cannot be written, every name taken) the name tried last. A refused
// roll-over's pauses stay: they belong to the file left (strLeftPath).
bool OpenNewLog(LogFile &lf, const BackupName &name);

// Takes note of the size found by a look at a file just opened (or at a
// record): its end, and whether its last line is unfinished. bOurs: the
// writer knows the file ends with its own last line.
void NoteEnd(LogFile &lf, qint64 nSize, bool bOurs);

// Whether the writer must look at the open file before a record of about
// nNext bytes stamped at nNowMs (nCap: the size cap).
bool LookDue(const LogFile &lf, qint64 nNowMs, qsizetype nNext, qint64 nCap);

enum class Seen { Same, Deleted, Moved };
// Looks at the open file (after writing what waits): its size into
// *pnSize. A file deleted by someone else is closed, with "文件已被删除："
// and the path, and the records since the last look wait to be written
// again; a file moved away (another process rolled it over) is closed. The
// writer opens lf.strFilePath anew in both cases. Where another writer has
// been, its last line is checked for being finished.
Seen LookAtOpenFile(LogFile &lf, qint64 nNowMs, qint64 *pnSize);

// A record's bytes (whole lines) go to the end of lf.baSince, to be written
// with their batch; EndRecord marks where the record ends. *pnResult is set
// to 0 should its bytes not reach the file.
void EndRecord(LogFile &lf, int *pnResult);

// Writes what waits in one write, behind a line feed where the file's last
// line is unfinished. On failure says "写入失败：" with the path and sets
// the results of the records that did not reach the file to 0.
void WritePending(LogFile &lf);

// For a file found full (what waits written first): rolls it over (when no
// failed roll-over waits) or, where another process has rolled it over
// meanwhile, closes it. True when lf has a file open to write to (the new
// one, or the full one that could not be rolled over); false when the
// writer must open lf.strFilePath anew.
//
// A roll-over renames the full file to the first free backup name, never
// copies it, and begins a new file under the name ("清空文件：" and the
// path). Among all processes of this library only one rolls a file at a
// time, and only while the path still names the file it found full. When
// the rename is refused, or no new file can be begun (no inode, no
// descriptor), the full file stays under its name and goes on taking
// records; "备份失败：" and the path say so once, and the rename is tried
// again after 1, 2, 4 ... 60 seconds.
bool RollOverFull(LogFile &lf, const BackupName &bakName);

// Whether the full file lf has open is one whose roll-over was refused (it
// takes the records until the next attempt).
inline bool RollOverRefused(const LogFile &lf)
{
    return lf.nRetryPause > 0;
}

// For a writer gone on in a file of its own: when the pause is over, tries
// the roll-over of the file it left (lf.strLeftPath) again, while that is
// still full (nCap) and still the file of that name. Done, rolled over by
// another writer, or gone: it is tried no more. lf's own file is not
// touched, and the writer stays in it.
void RetryLeft(LogFile &lf, const BackupName &bakName, qint64 nCap);

} // namespace zql

#endif // ZARNQLOG_LOGFILE_H
