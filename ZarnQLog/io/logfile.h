// logfile.h -- private: the file mechanics every writer shares (open for
// appending, look at the open file, write whole lines, roll a full file
// over). What a file is called, and when to roll it, is the writers'.
#ifndef ZARNQLOG_LOGFILE_H
#define ZARNQLOG_LOGFILE_H

#include "platform.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace zql {

// A log file a writer keeps open, with what the writer knows of it. Other
// processes of this library may append to the same file at any time.
struct LogFile {
    OsFile file;
    QString strFilePath; // the file in use, or last tried
    QString strDay;      // the date ("yyyy-MM-dd") it was opened for, where
                         // files are kept per day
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

// Opens lf.strFilePath for appending (closing what lf had open); on
// failure says "文件打开失败：" with the path.
bool OpenLog(LogFile &lf);

// Looks at the open file before a record: its size into st. A file deleted
// by someone else is closed, with "文件已被删除：" and the path, and false
// is returned: the writer opens the path anew. Where another writer has been
// since our last append, its last line is checked for being finished.
bool LookAtOpenFile(LogFile &lf, OpenFileState &st);

// Appends data (whole lines) in one write, behind a line feed where the
// file's last line is unfinished. On failure says "写入失败：" with the path.
bool AppendRecord(LogFile &lf, const QByteArray &data);

// The backup name to try for a full file: n = 1 first, then 2, 3, ... when
// the names before are taken.
using BackupName = std::function<QString(int n)>;

// For a file found full: rolls it over (when no failed roll-over waits)
// or, where another process has rolled it over meanwhile, closes it. True
// when lf has a file open to write to (the new one, or the full one that
// could not be rolled over); false when the writer must open
// lf.strFilePath anew.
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

} // namespace zql

#endif // ZARNQLOG_LOGFILE_H
