// platform.h -- private: the few things QtCore does not cover the same way
// on every system. platform_unix.cpp and platform_win.cpp implement them;
// the build picks one. Nothing else in the library has a platform #ifdef.
#ifndef ZARNQLOG_PLATFORM_H
#define ZARNQLOG_PLATFORM_H

#include <QByteArray>
#include <QFile>
#include <QString>

namespace zql {

// Folder of the running executable, from the operating system, with "/"
// separators and no trailing slash; empty when it cannot be found.
QString ExecutableDir();

// Size of an open file, and whether it is still reachable under a name (an
// operator may delete a log file while the host holds it open).
struct OpenFileState {
    qint64 nSize = 0;
    bool bUnlinked = false;
};
bool StatOpenFile(QFile &file, OpenFileState &state);

// Whether strPath still names the file that is open in file.
bool IsSameFile(QFile &file, const QString &strPath);

enum RenameResult { RenameDone, RenameTargetExists, RenameRefused, RenameSourceGone };
// Renames strFrom to strTo, never replacing an existing strTo.
// RenameSourceGone: strFrom no longer exists (another process moved it).
RenameResult RenameNoReplace(const QString &strFrom, const QString &strTo);

// Writes all of data at the end of the open file in one call. A short write
// (a full disk) is undone, so that the file never keeps half a line.
bool AppendAll(QFile &file, const QByteArray &data);

// A file the direct file log opens, writes and closes within one call,
// opened as QFile would open it (ReadWrite | Append, or WriteOnly, which
// empties it; created when missing) but without QFile's further questions
// to the system about it, which cost more than the write.
class DirectFile
{
public:
    DirectFile() = default;
    ~DirectFile();
    bool Open(const QString &strPath, bool bTruncate);
    qint64 Size() const { return m_nSize; } // when it was opened
    bool Append(const QByteArray &data);    // as AppendAll
    void Close();

private:
    DirectFile(const DirectFile &) = delete;
    DirectFile &operator=(const DirectFile &) = delete;
    qintptr m_nHandle = -1;    // POSIX: the descriptor
    QFile *m_pFile = nullptr;  // elsewhere: a QFile
    qint64 m_nSize = 0;
};

} // namespace zql

#endif // ZARNQLOG_PLATFORM_H
