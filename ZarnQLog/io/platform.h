// platform.h -- private: the few things QtCore does not cover the same way
// on every system. platform_unix.cpp and platform_win.cpp implement them;
// the build picks one. Nothing else in the library has a platform #ifdef.
#ifndef ZARNQLOG_PLATFORM_H
#define ZARNQLOG_PLATFORM_H

#include <QByteArray>
#include <QString>

#include <atomic>

// The functions every record passes through. The compiler keeps them
// together, away from the rest: a record then touches a few pages of code
// rather than a dozen, and the system call it ends in finds more of its own
// code still cached.
#if defined(__GNUC__)
#define ZQL_HOT __attribute__((hot))
#else
#define ZQL_HOT
#endif

// The functions between WriteLog and the system call that writes its record
// (they live in four files). On return from a system call the processor
// has lost its predictions of where each pending return goes, and pays for
// every frame the write returns through: 5 to 10 ns a frame on the machines
// measured, where a record costs about 1 us in all. Where the library's
// files are linked as one (link-time optimisation, ZQL_CROSS_INLINE), these
// are folded into their callers, so that the write returns straight into
// WriteLog.
#if defined(__GNUC__) && defined(ZQL_CROSS_INLINE)
#define ZQL_FLAT __attribute__((hot, always_inline))
#else
#define ZQL_FLAT ZQL_HOT
#endif

namespace zql {

// Whether QSettings compares the section names and keys of an INI file
// without regard to case, as it does on Windows (Debug.ini is read the same
// way, inifile.cpp).
#ifdef Q_OS_WIN
constexpr bool kIniIgnoresCase = true;
#else
constexpr bool kIniIgnoresCase = false;
#endif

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

// Called on entry from the host, before any Qt work on the calling thread
// (the four functions that log or register, and the application object's
// construction and destruction). Where the library carries a QtCore of its
// own (the self-contained Windows DLL), it gives the thread Qt's per-thread
// data in a way that starts no thread of Qt's inside this library, so that
// the host may unload the library while its threads live on; the data goes
// when the thread ends. Elsewhere it does nothing: QtCore is the host's.
#if defined(Q_OS_WIN) && defined(QT_STATIC)
void MeetHostThread();
#else
inline void MeetHostThread() {}
#endif

// Size of an open file, and whether it is still reachable under a name (an
// operator may delete a log file while the host holds it open).
struct OpenFileState {
    qint64 nSize = 0;
    bool bUnlinked = false;
};

// What a writer must know of the file it keeps open: its size, and whether
// it was deleted, or moved so that its path names another file (or none).
struct FileLook {
    qint64 nSize = 0;
    bool bDeleted = false;
    bool bMoved = false;
    // Deleted, and nothing written to it since: the deletion came after the
    // last write (where the system tells: the change time it set is later
    // than the last modification).
    bool bDeletedAfterWrites = false;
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
    OsFile(OsFile &&other) noexcept : m_nHandle(other.m_nHandle), m_bLocked(other.m_bLocked)
    {
        other.m_nHandle = -1;
        other.m_bLocked = false;
    }
    OsFile &operator=(OsFile &&other) noexcept
    {
        if (this != &other) {
            Close();
            m_nHandle = other.m_nHandle;
            m_bLocked = other.m_bLocked;
            other.m_nHandle = -1;
            other.m_bLocked = false;
        }
        return *this;
    }

    // szUtf8, where the caller has it: the same path as the bytes it came
    // in, plain UTF-8 (IsPlainUtf8). Where file names are UTF-8 they are
    // the name as it stands, and are used without converting strPath.
    bool Open(const QString &strPath, const char *szUtf8 = nullptr);
    // Makes strPath and opens it the same way, only where nothing of that
    // name exists yet: one step, so that of several processes trying one
    // name exactly one gets it (POSIX O_CREAT | O_EXCL, Windows CREATE_NEW).
    enum CreateResult { Created, NameTaken, CreateFailed };
    CreateResult Create(const QString &strPath);
    bool IsOpen() const { return m_nHandle != -1; }
    void Close();
    // How many are open in the process (the channels' files; the direct file
    // log's during its call).
    static int OpenCount() { return s_nOpen.load(std::memory_order_relaxed); }

    bool Stat(OpenFileState &state) const;
    // The size alone, cheaper than Stat; false where there is none (a pipe,
    // a device without one).
    bool Size(qint64 &nSize) const;
    // The byte at nOffset, or -1 when it cannot be read.
    int ByteAt(qint64 nOffset) const;
    // Reads n bytes at nOffset into p; how many it read.
    qint64 ReadAt(qint64 nOffset, char *p, qint64 n) const;
    // Whether strPath names this very file (not a new one made since).
    bool IsAt(const QString &strPath) const;

    // Writes n bytes, whole lines, at the end of the file in one write.
    // Returns how many of them are in the file: n, or after a short write (a
    // full disk) the lines that went out whole, up to the last of the line
    // ends ayEnds (offsets in p, ascending) within what was written; the rest
    // is taken back, so that the file never keeps half a line.
    // pnStart, when given, receives where in the file the bytes began once
    // all of them are in (-1 when the system does not tell); on Windows
    // that comes with the write, elsewhere it costs a system call
    // (kStartFree).
    qint64 Append(const char *p, qint64 n, const qint64 *ayEnds, int nEnds, qint64 *pnStart = nullptr);
#ifdef Q_OS_WIN
    static constexpr bool kStartFree = true;
#else
    static constexpr bool kStartFree = false;
#endif
    bool Append(const QByteArray &data)
    {
        const qint64 nEnd = data.size();
        return Append(data.constData(), nEnd, &nEnd, 1) == nEnd;
    }

    // Size, deletion and a move in one look (strPath: the file's name).
    bool Look(const QString &strPath, FileLook &look) const;
    // Size and deletion alone, from the open file (bMoved stays false): one
    // system call fewer, for the looks between two of the above.
    bool LookOpen(FileLook &look) const;

    // Empties the file in place. Another process's Append lands whole
    // before or after it, never halfway (no zeros where its end was).
    bool Truncate();

    // An exclusive lock on the file (not its name) among all processes of
    // this library, for the moments that must not meet another process's
    // decisions about the same file: a roll-over, clearing a full file. It
    // never blocks an Append. Close gives it up too.
    bool Lock();
    void Unlock();

private:
    OsFile(const OsFile &) = delete;
    OsFile &operator=(const OsFile &) = delete;
    qintptr m_nHandle = -1; // POSIX: the descriptor; Windows: the HANDLE
    bool m_bLocked = false; // Windows gives up a closed handle's locks only later
    static inline std::atomic<int> s_nOpen{0};
};

// How many log files the library may hold open at once, leaving the host
// room for its own: a quarter of the descriptors the process may have (its
// soft limit, as it stands now), at most 256; 256 on Windows.
int OpenFileBound();

// What tells one state of a file from another without reading it: which
// file it is (volume and index: a file saved by a rename over the old one is
// another), its size, and its modification and change times (nanoseconds
// since the epoch; the change time moves with every write and every change
// of the other times). A write that keeps the size shows in the times,
// unless it falls within the file system's step for them (a few
// milliseconds, two seconds on FAT) after the write before it.
struct PathStamp {
    quint64 nVolume = 0, nIndex = 0;
    qint64 nSize = -1;
    qint64 nModifiedNs = 0, nChangedNs = 0;
    bool operator==(const PathStamp &o) const
    {
        return nVolume == o.nVolume && nIndex == o.nIndex && nSize == o.nSize && nModifiedNs == o.nModifiedNs
               && nChangedNs == o.nChangedNs;
    }
    bool operator!=(const PathStamp &o) const { return !(*this == o); }
};

// A path looked at again and again (the configuration file at each
// re-read), prepared once in the form the system's calls take.
class PathProbe
{
public:
    void SetPath(const QString &strPath);
    const QString &Path() const { return m_strPath; }
    // One look at the path, without opening what is there where the system
    // allows: nothing there (Absent, only where the system says so), a
    // regular file (File, with its stamp), something else (Other: a folder,
    // a pipe, a device), or no clear answer (Unknown: a folder that cannot
    // be searched, no handle left).
    enum Look { Absent, File, Other, Unknown };
    Look LookAt(PathStamp &stamp) const;

private:
    QString m_strPath;
    // POSIX: the encoded name (with the codec it was encoded by); Windows:
    // the native path in UTF-16, ending in a zero.
    QByteArray m_baNative;
    const void *m_pCodec = nullptr;
};

enum RenameResult { RenameDone, RenameTargetExists, RenameRefused, RenameSourceGone };
// Renames strFrom to strTo, never replacing an existing strTo.
// RenameSourceGone: strFrom no longer exists (another process moved it).
RenameResult RenameNoReplace(const QString &strFrom, const QString &strTo);

// The local date and time of a second since the epoch, one just read from
// the clock, as the system's own reading of the clock shows it: on Windows
// with the zone's present offset, as GetLocalTime applies it, which a TZ
// variable in the environment does not change (the C runtime's conversion
// follows it). False where the system cannot convert it.
struct LocalFields {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
};
bool ToLocalFields(qint64 nSec, LocalFields &f);

// An environment variable of the process as it stands now (on Windows the
// process's own block: a host that set it after the C runtime made its copy,
// another runtime's putenv or SetEnvironmentVariableW, is seen too). Empty
// when unset.
QString EnvironmentValue(const wchar_t *szName);

// Whether the process is ending with this library still loaded and the
// host's other threads already stopped where they stood (Windows: the
// system ends them before the libraries' own clean-up runs). A lock or a
// role one of them held then stays held for good. Never on POSIX, where
// the other threads run on during exit.
bool ProcessExiting();

// One turn of a waiting loop: tells the processor this is a spin (its
// other hardware thread runs on, and the loop's exit is not mispredicted).
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

} // namespace zql

#endif // ZARNQLOG_PLATFORM_H
