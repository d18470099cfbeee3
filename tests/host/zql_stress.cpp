// zql_stress -- a multithreaded host program for the load tests: loads the
// library the way a host does (after making its Qt application object) and
// calls the exports from many threads at once. What it wrote is checked by
// the test afterwards (tests/tst_load.cpp); this program only prints what
// it did.
//
// Usage: zql_stress [OPTION VALUE]...
//   --channels N:V,...  channels registered with InitialEx(N, V)
//   --writers K         threads calling WriteLog            (default 0)
//   --records R         records per writer thread; 0: until --seconds
//   --size B            bytes of a writer's record text     (default 1024)
//   --pause-us U        a writer or filer sleeps U microseconds
//                       after each record           (default 0)
//   --types T,...       record types, cycled by sequence number (default 4)
//   --filelog P,...     files for WriteFileLog
//   --filers K          threads calling WriteFileLog        (default 0)
//   --filerecords R     lines per filer thread; 0: until --seconds
//   --filesize B        bytes of a filer's text             (default 128)
//   --queriers K        threads calling GetDebug and GetLocalIPFromIni
//                       while writers and filers run        (default 0)
//   --ini 1             a thread rewrites Debug.ini meanwhile (each rewrite
//                       keeps Debug=1 and sets LocalIP=10.<n>.0.1)
//   --tag X             process tag inside every record     (default A)
//   --start-at MS       wait until this time (ms since the epoch) to start
//   --ready PATH        create PATH once the channels are registered
//   --go PATH           then wait until PATH exists to start (several
//                       processes start together, whatever their clocks)
//   --nofile N          the soft limit on descriptors, set at start (POSIX)
//   --seconds S         stop every thread after S seconds   (default 120
//                       where a count is 0; with fixed counts 280, only a
//                       guard, below the five minutes the tests wait: a
//                       loaded machine must not cut a fixed run short)
//
// Record text of writer thread t, sequence number k (0, 1, ...), exactly
// --size bytes:   <tag>:W:<t>:<k>:<channel>:<pad>:END
// where <channel> is the channel it was sent to, channel index (t + k) % N,
// and <pad> repeats the letter 'a' + (7k + t) % 26. Its type is
// types[k % count]. A filer's text is the same with F and the file index
// (k % files) in place of W and the channel.
//
// Output (stdout), one fact per line:
//   writer T COUNT FAILED   records sent by writer thread T, and how many
//                           WriteLog calls returned 0
//   filer T COUNT FAILED    the same for WriteFileLog
//   queries COUNT BAD       GetDebug/GetLocalIPFromIni calls and how many
//                           answers were not what Debug.ini holds
//   ini COUNT               rewrites of Debug.ini
//   ipchanges COUNT         how often a querier saw the address change
//   message LABEL COUNT     debug messages of the library, by label
//   note TEXT               a debug message other than the routine ones
//   paths COUNT DISTINCT    "日志路径：" messages, and how many paths they named
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLibrary>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include "diag_capture.h"
#include "zql_api.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZQL_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZQL_TSAN 1
#endif

#ifdef ZQL_TSAN
// ThreadSanitizer cannot see inside QtCore, which is not instrumented: a
// QMutex hands its lock over through futexes in QtCore's own code, so every
// access the library guards with a QMutex would look like a race. This host
// defines QMutex::lock, tryLock and unlock itself (the dynamic linker binds
// the library's calls to them, see tests/CMakeLists.txt), calls QtCore's own
// functions, and tells the sanitizer about the lock. Nothing else changes.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {
template <typename Fn>
Fn RealQtFunction(const char *szName)
{
    void *p = dlsym(RTLD_NEXT, szName);
    if (!p) {
        std::fprintf(stderr, "zql_stress: %s not found in QtCore\n", szName);
        std::abort();
    }
    return reinterpret_cast<Fn>(p);
}
} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    typedef void (*Fn)(QMutex *);
    static const Fn real = RealQtFunction<Fn>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    typedef bool (*Fn)(QMutex *, int);
    static const Fn real = RealQtFunction<Fn>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool bLocked = real(this, timeout);
    __tsan_mutex_post_lock(this, __tsan_mutex_try_lock | (bLocked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return bLocked;
}

void QMutex::unlock() noexcept
{
    typedef void (*Fn)(QMutex *);
    static const Fn real = RealQtFunction<Fn>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}
#endif // ZQL_TSAN

namespace {

ZqlApi g_api;

struct Options {
    QList<QPair<QByteArray, int>> channels;
    int nWriters = 0;
    int nRecords = 0;
    int nSize = 1024;
    int nPauseUs = 0;
    QList<int> types{4};
    QList<QByteArray> fileLogs;
    int nFilers = 0;
    int nFileRecords = 0;
    int nFileSize = 128;
    int nQueriers = 0;
    bool bIni = false;
    QByteArray tag = "A";
    qint64 nStartAt = 0;
    QString strReady;
    QString strGo;
    int nSeconds = -1; // see --seconds
    int nNoFile = 0;
} g_opt;

std::atomic<bool> g_bStop{false};
std::chrono::steady_clock::time_point g_deadline;

// Debug messages: counted by label; routine ones are not printed.
std::mutex g_msgMutex;
QMap<QString, long> g_msgCount;
QStringList g_notes;
QSet<QString> g_paths; // named by "日志路径："

void Handler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    const int nColon = msg.indexOf(QChar(0xFF1A));
    const QString strLabel = nColon >= 0 ? msg.left(nColon + 1) : msg;
    static const QStringList routine{
        QStringLiteral("日志文件："), QStringLiteral("日志路径："), QStringLiteral("报警路径："),
        QStringLiteral("创建文件夹："), QStringLiteral("清空文件：")};
    std::lock_guard<std::mutex> lock(g_msgMutex);
    ++g_msgCount[strLabel];
    if (strLabel == QStringLiteral("日志路径："))
        g_paths.insert(msg.mid(nColon + 1));
    if (!routine.contains(strLabel) && g_notes.size() < 200)
        g_notes << msg;
}

bool PastDeadline()
{
    return g_bStop.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() >= g_deadline;
}

QByteArray RecordText(const QByteArray &kind, int nThread, long nSeq, const QByteArray &where, int nSize)
{
    QByteArray text = g_opt.tag + ':' + kind + ':' + QByteArray::number(nThread) + ':'
                      + QByteArray::number(qlonglong(nSeq)) + ':' + where + ':';
    const int nPad = qMax(1, nSize - text.size() - 4);
    text += QByteArray(nPad, char('a' + (7 * nSeq + nThread) % 26));
    text += ":END";
    return text;
}

struct Count {
    long nSent = 0;
    long nFailed = 0;
};

void Writer(int nThread, Count *pCount)
{
    const int nChannels = g_opt.channels.size();
    for (long k = 0; g_opt.nRecords == 0 || k < g_opt.nRecords; ++k) {
        if ((k & 63) == 0 && PastDeadline())
            break;
        const QByteArray &name = g_opt.channels[int((nThread + k) % nChannels)].first;
        const int nType = g_opt.types[int(k % g_opt.types.size())];
        const QByteArray text = RecordText("W", nThread, k, name, g_opt.nSize);
        if (g_api.WriteLog(name.constData(), nType, text.constData()) != 1)
            ++pCount->nFailed;
        ++pCount->nSent;
        if (g_opt.nPauseUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(g_opt.nPauseUs));
    }
}

void Filer(int nThread, Count *pCount)
{
    const int nFiles = g_opt.fileLogs.size();
    for (long k = 0; g_opt.nFileRecords == 0 || k < g_opt.nFileRecords; ++k) {
        if ((k & 63) == 0 && PastDeadline())
            break;
        const int nFile = int(k % nFiles);
        const QByteArray text = RecordText("F", nThread, k, QByteArray::number(nFile), g_opt.nFileSize);
        if (g_api.WriteFileLog(g_opt.fileLogs[nFile].constData(), text.constData()) != 1)
            ++pCount->nFailed;
        ++pCount->nSent;
        if (g_opt.nPauseUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(g_opt.nPauseUs));
    }
}

// Debug.ini always says Debug=1 and an address of the form 10.<n>.0.1.
bool PlausibleIP(const char *sz)
{
    const QList<QByteArray> parts = QByteArray(sz).split('.');
    bool bOk = false;
    return parts.size() == 4 && parts[0] == "10" && (parts[1].toInt(&bOk), bOk)
           && parts[2] == "0" && parts[3] == "1";
}

std::atomic<long> g_nIPChanges{0};

void Querier(Count *pCount)
{
    QByteArray last;
    while (!g_bStop.load(std::memory_order_relaxed)) {
        char szIP[64];
        std::memset(szIP, 0x55, sizeof(szIP));
        const int nDebug = g_api.GetDebug();
        const int nRc = g_api.GetLocalIPFromIni(szIP, int(sizeof(szIP)));
        if (nDebug != 1 || nRc != 1 || !PlausibleIP(szIP))
            ++pCount->nFailed;
        else if (QByteArray(szIP) != last) {
            if (!last.isEmpty())
                ++g_nIPChanges;
            last = szIP;
        }
        ++pCount->nSent;
#ifdef Q_OS_WIN
        // Under Wine each write waits on the Wine server: a querier that
        // never sleeps takes the CPU it needs (five times slower on 2 cores).
        if ((pCount->nSent & 255) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
    }
}

QByteArray IniText(long n)
{
    return "[system]\nDebug=1\nLogSaveDay=30\nMergeDebugLog=1\nLocalIP=10."
           + QByteArray::number(qlonglong(n % 256)) + ".0.1\n";
}

// Rewrites Debug.ini the way a careful editor saves: a new file renamed
// over the old one, so that a re-read sees one whole version.
void IniWriter(const QString &strAppDir, long *pnCount)
{
    const QString strIni = strAppDir + QStringLiteral("/Debug.ini");
    const QString strTmp = strAppDir + QStringLiteral("/Debug.ini.new");
    for (long n = 1; !g_bStop.load(std::memory_order_relaxed); ++n) {
        QFile f(strTmp);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(IniText(n));
            f.close();
#ifdef Q_OS_WIN
            // rename() on Windows never replaces a file.
            if (::MoveFileExW(reinterpret_cast<const wchar_t *>(strTmp.utf16()),
                              reinterpret_cast<const wchar_t *>(strIni.utf16()), MOVEFILE_REPLACE_EXISTING))
#else
            if (std::rename(QFile::encodeName(strTmp).constData(), QFile::encodeName(strIni).constData()) == 0)
#endif
                ++*pnCount;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

QList<QByteArray> SplitList(const QByteArray &s)
{
    QList<QByteArray> out;
    for (const QByteArray &p : s.split(','))
        if (!p.isEmpty())
            out << p;
    return out;
}

bool ParseArgs(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray key = argv[i];
        const QByteArray val = argv[i + 1];
        if (key == "--channels") {
            for (const QByteArray &c : SplitList(val)) {
                const int nColon = c.lastIndexOf(':');
                if (nColon < 0)
                    return false;
                g_opt.channels << qMakePair(c.left(nColon), c.mid(nColon + 1).toInt());
            }
        } else if (key == "--writers") g_opt.nWriters = val.toInt();
        else if (key == "--records") g_opt.nRecords = val.toInt();
        else if (key == "--size") g_opt.nSize = val.toInt();
        else if (key == "--pause-us") g_opt.nPauseUs = val.toInt();
        else if (key == "--types") {
            g_opt.types.clear();
            for (const QByteArray &t : SplitList(val))
                g_opt.types << t.toInt();
        } else if (key == "--filelog") g_opt.fileLogs = SplitList(val);
        else if (key == "--filers") g_opt.nFilers = val.toInt();
        else if (key == "--filerecords") g_opt.nFileRecords = val.toInt();
        else if (key == "--filesize") g_opt.nFileSize = val.toInt();
        else if (key == "--queriers") g_opt.nQueriers = val.toInt();
        else if (key == "--ini") g_opt.bIni = val.toInt() != 0;
        else if (key == "--tag") g_opt.tag = val;
        else if (key == "--start-at") g_opt.nStartAt = val.toLongLong();
        else if (key == "--ready") g_opt.strReady = QString::fromLocal8Bit(val);
        else if (key == "--go") g_opt.strGo = QString::fromLocal8Bit(val);
        else if (key == "--seconds") g_opt.nSeconds = val.toInt();
        else if (key == "--nofile") g_opt.nNoFile = val.toInt();
        else
            return false;
    }
    if (g_opt.types.isEmpty() || (g_opt.nWriters > 0 && g_opt.channels.isEmpty())
        || (g_opt.nFilers > 0 && g_opt.fileLogs.isEmpty()))
        return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    ExitOnCrash();
    QCoreApplication app(argc, argv);
    if (!ParseArgs(argc, argv)) {
        std::fprintf(stderr, "zql_stress: bad arguments (see the head of zql_stress.cpp)\n");
        return 2;
    }
    qInstallMessageHandler(Handler);
#ifdef Q_OS_UNIX
    if (g_opt.nNoFile > 0) {
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rlim_t(g_opt.nNoFile);
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
            std::fprintf(stderr, "zql_stress: cannot set the descriptor limit\n");
            return 2;
        }
    }
#endif
    // A library with a QtCore of its own writes its messages to a file.
    DiagCapture diag;
    diag.start();

    QLibrary lib;
    if (!g_api.load(lib, "zql_stress"))
        return 3;

    for (const auto &c : qAsConst(g_opt.channels))
        if (g_api.InitialEx(c.first.constData(), c.second) != 1) {
            std::fprintf(stderr, "zql_stress: InitialEx(%s) failed\n", c.first.constData());
            return 4;
        }

    if (!g_opt.strReady.isEmpty()) {
        QFile ready(g_opt.strReady);
        if (!ready.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "zql_stress: cannot create %s\n", qPrintable(g_opt.strReady));
            return 4;
        }
    }
    if (!g_opt.strGo.isEmpty()) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!QFile::exists(g_opt.strGo)) {
            if (std::chrono::steady_clock::now() > giveUp) {
                std::fprintf(stderr, "zql_stress: no %s\n", qPrintable(g_opt.strGo));
                return 5;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (g_opt.nStartAt > 0)
        while (QDateTime::currentMSecsSinceEpoch() < g_opt.nStartAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (g_opt.nSeconds < 0) {
        const bool bOpenEnded = (g_opt.nWriters > 0 && g_opt.nRecords == 0)
                                || (g_opt.nFilers > 0 && g_opt.nFileRecords == 0);
        g_opt.nSeconds = bOpenEnded ? 120 : 280;
    }
    g_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(g_opt.nSeconds);

    std::vector<Count> writers(size_t(g_opt.nWriters)), filers(size_t(g_opt.nFilers)),
        queriers(size_t(g_opt.nQueriers));
    long nIni = 0;
    std::vector<std::thread> work, side;
    for (int t = 0; t < g_opt.nWriters; ++t)
        work.emplace_back(Writer, t, &writers[size_t(t)]);
    for (int t = 0; t < g_opt.nFilers; ++t)
        work.emplace_back(Filer, t, &filers[size_t(t)]);
    for (int t = 0; t < g_opt.nQueriers; ++t)
        side.emplace_back(Querier, &queriers[size_t(t)]);
    if (g_opt.bIni)
        side.emplace_back(IniWriter, QCoreApplication::applicationDirPath(), &nIni);
    for (std::thread &th : work)
        th.join();
    g_bStop = true;
    for (std::thread &th : side)
        th.join();

    for (int t = 0; t < g_opt.nWriters; ++t)
        std::printf("writer %d %ld %ld\n", t, writers[size_t(t)].nSent, writers[size_t(t)].nFailed);
    for (int t = 0; t < g_opt.nFilers; ++t)
        std::printf("filer %d %ld %ld\n", t, filers[size_t(t)].nSent, filers[size_t(t)].nFailed);
    Count q;
    for (const Count &c : queriers) {
        q.nSent += c.nSent;
        q.nFailed += c.nFailed;
    }
    std::printf("queries %ld %ld\n", q.nSent, q.nFailed);
    std::printf("ini %ld\n", nIni);
    std::printf("ipchanges %ld\n", g_nIPChanges.load());
    // Unload while the application object exists, as a host would; before
    // the messages are counted, so that those of the unload count too (a
    // file found deleted there, its records written again).
    lib.unload();
    for (const QByteArray &line : diag.take())
        Handler(QtDebugMsg, QMessageLogContext(), DiagCapture::message(line));
    {
        std::lock_guard<std::mutex> lock(g_msgMutex);
        for (auto it = g_msgCount.cbegin(); it != g_msgCount.cend(); ++it)
            std::printf("message %s %ld\n", it.key().toUtf8().constData(), it.value());
        for (const QString &s : qAsConst(g_notes))
            std::printf("note %s\n", s.toUtf8().replace('\n', "\\n").constData());
        std::printf("paths %ld %d\n", g_msgCount.value(QStringLiteral("日志路径：")), int(g_paths.size()));
    }
    std::fflush(stdout);
    return 0;
}
