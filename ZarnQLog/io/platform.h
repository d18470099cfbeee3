// platform.h -- private: the few things QtCore does not cover the same way
// on every system. platform_unix.cpp and platform_win.cpp implement them;
// the build picks one. Nothing else in the library has a platform #ifdef.
#ifndef ZARNQLOG_PLATFORM_H
#define ZARNQLOG_PLATFORM_H

#include <QByteArray>
#include <QString>

namespace zql {

// Folder of the running executable, from the operating system, with "/"
// separators and no trailing slash; empty when it cannot be found.
QString ExecutableDir();

// Called once at load, before the first diagnostic. Where the library
// carries a QtCore of its own (the self-contained Windows DLL), the host's
// Qt message handler can never see its messages: they go where a Windows
// developer looks for a DLL's diagnostics instead (OutputDebugStringW), and
// also to the file the environment variable ZARNQLOG_DEBUG_FILE names, if
// any. Elsewhere nothing changes: the messages reach the host's handler.
void SetUpDiagnostics();

// Size of an open file, and whether it is still reachable under a name (an
// operator may delete a log file while the host holds it open).
struct OpenFileState {
    qint64 nSize = 0;
    bool bUnlinked = false;
};

// A log file as the system sees it: opened for appending (created when
// missing, never truncated), shared with every other process and handle
// that has it open. Several processes of this library may append to one
// file at once; each Append lands at the true end of the file as one write,
// so that their lines never overwrite or split each other.
//
// On Windows every handle allows others to read, write, rename and delete
// the file, so that a roll-over can rename it while other processes hold it.
class OsFile
{
public:
    OsFile() = default;
    ~OsFile() { Close(); }
    OsFile(OsFile &&other) noexcept : m_nHandle(other.m_nHandle) { other.m_nHandle = -1; }
    OsFile &operator=(OsFile &&other) noexcept
    {
        if (this != &other) {
            Close();
            m_nHandle = other.m_nHandle;
            other.m_nHandle = -1;
        }
        return *this;
    }

    bool Open(const QString &strPath);
    bool IsOpen() const { return m_nHandle != -1; }
    void Close();

    bool Stat(OpenFileState &state) const;
    // The byte at nOffset, or -1 when it cannot be read.
    int ByteAt(qint64 nOffset) const;
    // Whether strPath names this very file (not a new one made since).
    bool IsAt(const QString &strPath) const;

    // Writes all of data at the end of the file. A short write (a full
    // disk) is taken back, so that the file never keeps half a line.
    bool Append(const QByteArray &data);

    // Empties the file in place.
    bool Truncate();

    // A lock on the file (not its name) among all processes of this
    // library, for the moments that must not meet another process's
    // decisions about the same file: a roll-over, clearing a full file.
    // Shared or exclusive; it never blocks an Append.
    bool Lock(bool bShared);
    void Unlock();

private:
    OsFile(const OsFile &) = delete;
    OsFile &operator=(const OsFile &) = delete;
    qintptr m_nHandle = -1; // POSIX: the descriptor; Windows: the HANDLE
};

enum RenameResult { RenameDone, RenameTargetExists, RenameRefused, RenameSourceGone };
// Renames strFrom to strTo, never replacing an existing strTo.
// RenameSourceGone: strFrom no longer exists (another process moved it).
RenameResult RenameNoReplace(const QString &strFrom, const QString &strTo);

} // namespace zql

#endif // ZARNQLOG_PLATFORM_H
