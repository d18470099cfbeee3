// logfile.h -- private: the file mechanics shared by every writer (open for
// appending, encode and write whole lines, roll a full file over).
#ifndef ZARNQLOG_LOGFILE_H
#define ZARNQLOG_LOGFILE_H

#include "../platform.h"

#include <QString>
#include <QStringView>

#include <initializer_list>

namespace zql {

// The bytes a fresh QTextStream on the file would write for strText: the
// locale codec, no byte-order mark.
QByteArray EncodeText(const QString &strText);

// The bytes the parts joined make, encoded as EncodeText does, without
// joining them first: the record path hands over time stamp, prefix and
// text as they are.
QByteArray EncodeParts(std::initializer_list<QStringView> ayParts);

// The record text's prefix for nLogType: GetLogText of an empty text.
const QString &LogPrefix(int nLogType);

// A log file a writer keeps open, with what the writer knows of it. Other
// processes of this library may append to the same file at any time.
struct LogFile {
    OsFile file;
    // The file's size after our last append, as far as we know; -1 when
    // unknown. A size found different means another writer was there.
    qint64 nEnd = -1;
    // The file does not end with a line feed (a writer was killed in the
    // middle of its line): the next append begins with one, so that every
    // record starts a line of its own.
    bool bNeedLf = false;
    // A roll-over that failed is tried again after a pause that doubles
    // each time, up to a minute (seconds on a monotonic clock); 0: none
    // failed.
    qint64 nRetryAt = 0;
    int nRetryPause = 0;
};

// Opens strPath for appending into lf (closing what lf had open).
bool OpenLog(LogFile &lf, const QString &strPath);

// Takes note of the size found by a look at the open file: where another
// writer has been, the last byte tells whether its line was finished.
void NoteSize(LogFile &lf, qint64 nSize);

// Appends the parts as one write, behind a line feed where the file's last
// line is unfinished. False when not all of it was written.
bool AppendRecord(LogFile &lf, std::initializer_list<QStringView> ayParts);

enum RollResult {
    RollDone,    // strPath names a new file, open in lf
    RollReopen,  // another process rolled the file over: open strPath anew
    RollFailed   // the full file stays and takes the records; tried again later
};

// Whether a roll-over may be tried now (no failed one waiting).
bool RollOverDue(const LogFile &lf);

// Rolls the full file at strPath, open in lf, over to the backup name
// strBakPath, or to the first free "_2", "_3", ... form of it: the file is
// renamed, never copied, and a new file is begun under strPath. Among all
// processes of this library only one rolls a file at a time, and only
// while strPath still names the file it found full. When no backup can be
// made, or no new file begun (no inode, no descriptor), the full file stays
// under its name and goes on taking records.
RollResult RollOver(LogFile &lf, const QString &strPath, const QString &strBakPath);

// strBakPath with "_n" put before its ".log" (n >= 2).
QString NumberedName(const QString &strBakPath, int n);

} // namespace zql

#endif // ZARNQLOG_LOGFILE_H
