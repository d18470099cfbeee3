// platform.h -- the few system calls zqlog-cat needs beyond QtCore, behind
// one interface: platform_posix.cpp (Linux: inotify) and platform_win.cpp
// (Windows: ReadDirectoryChangesW). Nothing else in the reader differs
// between the two.
#ifndef ZQLOG_PLATFORM_H
#define ZQLOG_PLATFORM_H

#include <QFile>
#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <memory>

namespace zqlr {

// What tells a file from every other, whatever its name now: the volume
// (device) and the file index (inode). A roll-over renames the file and
// begins a new one under the old name; this keeps the two apart.
// A volume of 0 is unknown: Wine gives it for a handle whose file was
// renamed after it was opened. Two ids name the same file when their
// indexes agree and their volumes do wherever both are known, so the hash
// takes the index alone.
struct FileId {
    quint64 nVolume = 0;
    quint64 nIndex = 0;
    bool bValid = false;
    bool operator==(const FileId &o) const
    {
        return bValid == o.bValid && nIndex == o.nIndex
               && (nVolume == o.nVolume || nVolume == 0 || o.nVolume == 0);
    }
    bool operator!=(const FileId &o) const { return !(*this == o); }
};
inline uint qHash(const FileId &id, uint nSeed = 0)
{
    return ::qHash(id.nIndex, nSeed);
}

// Identity, size and modification time (nanoseconds or 100 ns ticks: only
// compared with itself).
struct FileStat {
    FileId id;
    qint64 nSize = 0;
    qint64 nMtime = 0;
};

// Opens a file for reading, unbuffered, letting others rename and delete it
// meanwhile (Windows refuses a rename of a file held without that).
bool OpenShared(QFile *pFile, const QString &strPath);
// From the open file, not its path (the path may name another file by now).
bool StatOpen(QFile &file, FileStat *pStat);
// By path; false when there is no such file.
bool StatPath(const QString &strPath, FileStat *pStat);
// A file's data on disk (fsync, _commit).
bool SyncFile(QFile &file);
// Renames strFrom over strTo, the rename itself on disk too.
bool RenameOver(const QString &strFrom, const QString &strTo);
// Whether the folder takes a new file (tried, then removed).
bool CanCreateIn(const QString &strDir, QString *pstrWhy);

// Standard output, written as the consumer takes it.
class StdOut
{
public:
    StdOut();
    ~StdOut();
    bool isPipe() const { return m_bPipe; }
    // Makes the pipe hold about nBytes (at least a page); what it holds.
    qint64 limitPipe(qint64 nBytes);
    // Bytes written that the consumer has not read yet (behind a pipe,
    // where that can be told; 0 otherwise).
    qint64 unread() const;
    // Writes up to n bytes, waiting at most nWaitMs for room: the count
    // written (0 after the wait), -1 when the consumer is gone, -2 when a
    // signal came.
    qint64 write(const char *p, qint64 n, int nWaitMs);
    // Waits up to nMs; false when the consumer went away meanwhile.
    bool waitGone(int nMs);

private:
    bool m_bPipe = false;
    int m_nOldFlags = -1;
};

// Changes in a log tree: the names below the root that were created,
// written, renamed or removed. Without a notification from the system it
// reports nothing and the reader looks at the files itself (it does
// anyway, less often).
class Watcher
{
public:
    static std::unique_ptr<Watcher> create(const QString &strRoot);
    virtual ~Watcher() = default;
    // Whether the system notifies at all.
    virtual bool active() const = 0;
    // A day folder to watch as well (Linux watches folder by folder).
    virtual void addFolder(const QString &strDir) = 0;
    virtual void removeFolder(const QString &strDir) = 0;
    // Waits up to nMs for changes, a signal or the consumer on standard
    // output going away (false then). pChanged: paths relative to the
    // root ("2026-12-23/Main_Log.log", "2026-12-24"); *pbLost: events were
    // lost (look at everything).
    virtual bool wait(int nMs, QStringList *pChanged, bool *pbLost) = 0;
};

// Whether standard output is a terminal (on Windows a console).
bool StdOutIsTerminal();
// Makes the terminal on standard output take the escapes of colours
// (Windows: virtual terminal processing of the console); false when it
// cannot.
bool EnableTerminalColour();

// SIGTERM, SIGINT, SIGHUP (and on Windows Ctrl-C) end the run after the
// state is saved; a consumer gone shows as a write error, not SIGPIPE.
void InstallStopHandlers();
bool StopRequested();

} // namespace zqlr

#endif // ZQLOG_PLATFORM_H
