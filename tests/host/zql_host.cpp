// zql_host -- a small host program for the tests: loads the library and
// calls its six functions as a script says, printing every result and every
// debug message the library emits, in order, on standard output.
//
// Usage: zql_host [--no-app] [SCRIPT]      (the script is read from stdin
// when no file is named)
//
// --no-app  load the library without creating a Qt application object.
//
// Script: one command per line, fields separated by TAB. In a field
// \n \r \t \\ and \xHH are escapes, and a field that is exactly \N is a null
// pointer. Lines starting with # are ignored.
//   init NAME | initex NAME N | write NAME TYPE TEXT
//   writen COUNT NAME TYPE TEXT   (TEXT may hold {i}, the 0-based index)
//   filelog PATH TEXT | getdebug | getip SIZE [FILL] | getipnull SIZE
//   sleep MS | echo TEXT | load | unload
//   now                           "# now yyyy-MM-dd hh:mm:ss:zzz", the host's
//                                 QDateTime::currentDateTime() (ASCII digits)
//   filelogthreads THREADS COUNT PATH TEXT   (THREADS threads, started
//                                 together, each calls WriteFileLog COUNT
//                                 times; TEXT may hold {t} and {i}, the
//                                 thread and call index; "= SUM" of results)
//   exitwriting THREADS NAME TYPE TEXT MS [PATH]   (THREADS threads call
//                                 WriteLog without end, with PATH every
//                                 second one WriteFileLog(PATH, TEXT); after
//                                 MS ms the process exits through exit(),
//                                 the library still loaded, as a host
//                                 returning from main does)
//   fsizelimit BYTES              (caps the size of files this process
//                                 writes, as a full disk would; POSIX only)
//   touch PATH                    creates an empty file (a signal to a test)
//   waitfile PATH [MS]            waits until PATH exists (default 30000 ms)
//   putfile PATH BYTES            (writes the file anew, e.g. Debug.ini)
//   remove PATH                   (a file or an empty folder)
//   fds PREFIX                    ("# fd TARGET" for each open file whose
//                                 path begins with PREFIX; Linux only)
//   appendfile PATH BYTES         appends the bytes in one write, as
//                                 another process writing the file would
//   mkfifo PATH                   puts a named pipe in PATH's place (POSIX)
//   fdfill                        opens descriptors until none is left
//                                 ("= N" opened; the soft limit is lowered
//                                 to 1024 first where it is higher); POSIX
//   fdfree                        closes them and restores the limit
//   nofile N                      sets the soft limit on descriptors to N
//                                 ("= 1" when done; POSIX, elsewhere "= 1")
//   openfiles N                   opens N files at once (the host's own
//                                 executable, for reading), closes them;
//                                 "= N" opened
//   onthread COMMAND [ARGS...]    runs that one command on a new host
//                                 thread and waits until it is done; the
//                                 thread then lives on until endthreads (a
//                                 host thread that outlives an unload)
//   endthreads                    lets those threads end, waits for them
// Output lines:
//   = RESULT                       result of a call (getip: "= RC HEX")
//   D<TAB>FILE<TAB>LINE<TAB>FUNCTION<TAB>MESSAGE   a debug message
//   (W, C, F, I instead of D for the other message types)
//   # TEXT                         from echo
// In MESSAGE, "\" and line breaks are escaped as \\, \n and \r.
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QLocale>
#include <QString>
#include <QThread>

#include "diag_capture.h"
#include "zql_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct Api : ZqlApi {
    QLibrary lib;
} g_api;

// One call per line: the library's messages come from the host's other
// threads too, and must not split a line.
void Emit(const std::string &line)
{
    const std::string out = line + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// A library with a QtCore of its own writes its messages to a file instead
// of this host's handler; they are printed in the same form, before the
// output of the call that made them.
DiagCapture g_diag;

void Out(const std::string &line)
{
    for (const QByteArray &msg : g_diag.take())
        Emit(msg.toStdString());
    Emit(line);
}

std::string EscapeOut(const QByteArray &ba)
{
    std::string s;
    for (char c : ba) {
        if (c == '\\') s += "\\\\";
        else if (c == '\n') s += "\\n";
        else if (c == '\r') s += "\\r";
        else s += c;
    }
    return s;
}

void Handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    const char *t = "D";
    switch (type) {
    case QtDebugMsg: t = "D"; break;
    case QtWarningMsg: t = "W"; break;
    case QtCriticalMsg: t = "C"; break;
    case QtFatalMsg: t = "F"; break;
    case QtInfoMsg: t = "I"; break;
    }
    std::string line = t;
    line += '\t';
    line += ctx.file ? ctx.file : "";
    line += '\t';
    line += std::to_string(ctx.line);
    line += '\t';
    line += ctx.function ? ctx.function : "";
    line += '\t';
    line += EscapeOut(msg.toUtf8());
    Emit(line);
}

bool Load()
{
    if (g_api.lib.isLoaded())
        return true;
    return g_api.load(g_api.lib, "zql_host");
}

// A field of the script: bytes after escapes, or null.
struct Field {
    bool bNull = false;
    QByteArray ba;
    const char *c() const { return bNull ? nullptr : ba.constData(); }
};

Field Unescape(const QByteArray &in)
{
    Field f;
    if (in == "\\N") {
        f.bNull = true;
        return f;
    }
    for (int i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\' || i + 1 >= in.size()) {
            f.ba += c;
            continue;
        }
        char n = in[++i];
        switch (n) {
        case 'n': f.ba += '\n'; break;
        case 'r': f.ba += '\r'; break;
        case 't': f.ba += '\t'; break;
        case '\\': f.ba += '\\'; break;
        case 'x':
            if (i + 2 < in.size()) {
                bool ok = false;
                int v = in.mid(i + 1, 2).toInt(&ok, 16);
                if (ok) {
                    f.ba += char(v);
                    i += 2;
                    break;
                }
            }
            f.ba += "\\x";
            break;
        default: f.ba += '\\'; f.ba += n; break;
        }
    }
    return f;
}

int ToInt(const Field &f)
{
    return int(std::strtoll(f.ba.constData(), nullptr, 10));
}

void Result(int rc)
{
    Out("= " + std::to_string(rc));
}

#ifdef Q_OS_UNIX
// Descriptors taken by fdfill, and the limit before it.
std::vector<int> g_ayFilled;
struct rlimit g_rlFill;
bool g_bFillLimit = false;
#endif

int Run(const QList<QByteArray> &lines);

// Threads of onthread, kept until endthreads.
struct Parked {
    std::mutex mutex;
    std::condition_variable cv;
    bool bRelease = false;
    std::vector<std::thread> threads;
} g_parked;

int RunOnThread(const QByteArray &line)
{
    std::promise<int> done;
    std::future<int> rc = done.get_future();
    g_parked.threads.emplace_back([line, &done]() {
        done.set_value(Run({line}));
        std::unique_lock<std::mutex> lock(g_parked.mutex);
        g_parked.cv.wait(lock, [] { return g_parked.bRelease; });
    });
    return rc.get();
}

void EndThreads()
{
    {
        std::lock_guard<std::mutex> lock(g_parked.mutex);
        g_parked.bRelease = true;
    }
    g_parked.cv.notify_all();
    for (std::thread &t : g_parked.threads)
        t.join();
    g_parked.threads.clear();
    g_parked.bRelease = false;
}

int Run(const QList<QByteArray> &lines)
{
    for (const QByteArray &raw : lines) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> parts = line.split('\t');
        std::vector<Field> a;
        for (int i = 1; i < parts.size(); ++i)
            a.push_back(Unescape(parts[i]));
        const QByteArray cmd = parts[0];
        auto need = [&](size_t n) {
            if (a.size() < n) {
                std::fprintf(stderr, "zql_host: %s needs %zu arguments\n", cmd.constData(), n);
                std::exit(2);
            }
        };
        if (cmd == "load") {
            if (!Load()) return 3;
            continue;
        }
        if (cmd == "onthread") {
            need(1);
            const int rc = RunOnThread(line.mid(line.indexOf('\t') + 1));
            if (rc != 0)
                return rc;
            continue;
        }
        if (cmd == "endthreads") {
            EndThreads();
            continue;
        }
        if (cmd == "unload") {
            g_api.lib.unload();
            continue;
        }
        if (cmd == "sleep") {
            need(1);
            QThread::msleep(ToInt(a[0]));
            continue;
        }
        if (cmd == "touch") {
            need(1);
            QFile f(QString::fromUtf8(a[0].ba));
            f.open(QIODevice::WriteOnly | QIODevice::Append);
            continue;
        }
        if (cmd == "waitfile") {
            need(1);
            const int nMs = a.size() > 1 ? ToInt(a[1]) : 30000;
            const QString strPath = QString::fromUtf8(a[0].ba);
            for (int t = 0; t < nMs && !QFile::exists(strPath); t += 10)
                QThread::msleep(10);
            continue;
        }
        if (cmd == "now") {
            const QString strNow = QLocale::c().toString(QDateTime::currentDateTime(),
                                                         QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
            Out("# now " + strNow.toStdString());
            continue;
        }
        if (cmd == "echo") {
            need(1);
            Out("# " + a[0].ba.toStdString());
            continue;
        }
        if (cmd == "putfile") {
            need(2);
            QFile out(QString::fromUtf8(a[0].ba));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || out.write(a[1].ba) != a[1].ba.size()) {
                std::fprintf(stderr, "zql_host: cannot write %s\n", a[0].ba.constData());
                return 2;
            }
            continue;
        }
        if (cmd == "remove") {
            need(1);
            const QString strPath = QString::fromUtf8(a[0].ba);
            if (!QFile::remove(strPath) && !QDir().rmdir(strPath)) {
                std::fprintf(stderr, "zql_host: cannot remove %s\n", a[0].ba.constData());
                return 2;
            }
            continue;
        }
        if (cmd == "fds") {
            need(1);
            const QString strPrefix = QString::fromUtf8(a[0].ba);
            QDir dirFd(QStringLiteral("/proc/self/fd"));
            for (const QFileInfo &fi : dirFd.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
                const QString strTarget = fi.symLinkTarget();
                if (strTarget.startsWith(strPrefix))
                    Out("# fd " + strTarget.toStdString());
            }
            continue;
        }
        if (!Load())
            return 3;
        if (cmd == "init") {
            need(1);
            Result(g_api.Initial(a[0].c()));
        } else if (cmd == "initex") {
            need(2);
            Result(g_api.InitialEx(a[0].c(), ToInt(a[1])));
        } else if (cmd == "write") {
            need(3);
            Result(g_api.WriteLog(a[0].c(), ToInt(a[1]), a[2].c()));
        } else if (cmd == "writen") {
            need(4);
            const int n = ToInt(a[0]);
            int nSum = 0;
            for (int i = 0; i < n; ++i) {
                QByteArray text = a[3].ba;
                text.replace("{i}", QByteArray::number(i));
                nSum += g_api.WriteLog(a[1].c(), ToInt(a[2]), text.constData());
            }
            Result(nSum);
        } else if (cmd == "filelog") {
            need(2);
            Result(g_api.WriteFileLog(a[0].c(), a[1].c()));
        } else if (cmd == "filelogthreads") {
            need(4);
            const int nThreads = ToInt(a[0]);
            const int nCount = ToInt(a[1]);
            std::atomic<int> nReady(0), nSum(0);
            std::vector<std::thread> threads;
            for (int t = 0; t < nThreads; ++t) {
                threads.emplace_back([&, t]() {
                    // All threads make their first call at the same moment.
                    ++nReady;
                    while (nReady.load() < nThreads)
                        std::this_thread::yield();
                    for (int i = 0; i < nCount; ++i) {
                        QByteArray text = a[3].ba;
                        text.replace("{t}", QByteArray::number(t));
                        text.replace("{i}", QByteArray::number(i));
                        nSum += g_api.WriteFileLog(a[2].c(), text.constData());
                    }
                });
            }
            for (std::thread &th : threads)
                th.join();
            Result(nSum.load());
        } else if (cmd == "exitwriting") {
            need(5);
            const QByteArray name = a[1].ba, text = a[3].ba;
            const QByteArray path = a.size() > 5 ? a[5].ba : QByteArray();
            const int nType = ToInt(a[2]);
            for (int t = 0; t < ToInt(a[0]); ++t)
                std::thread([name, text, nType, path, t]() {
                    const bool bFile = !path.isEmpty() && t % 2 == 1;
                    for (;;) {
                        if (bFile)
                            g_api.WriteFileLog(path.constData(), text.constData());
                        else
                            g_api.WriteLog(name.constData(), nType, text.constData());
                    }
                }).detach();
            QThread::msleep(ToInt(a[4]));
            Out("# exiting");
            std::fflush(stdout);
            std::exit(0);
        } else if (cmd == "fsizelimit") {
            need(1);
#ifdef Q_OS_UNIX
            // A write past the limit then fails with EFBIG instead of
            // killing the process.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl;
            getrlimit(RLIMIT_FSIZE, &rl);
            rl.rlim_cur = rlim_t(std::strtoll(a[0].ba.constData(), nullptr, 10));
            Result(setrlimit(RLIMIT_FSIZE, &rl) == 0 ? 1 : 0);
#else
            Result(0);
#endif
        } else if (cmd == "getdebug") {
            Result(g_api.GetDebug());
        } else if (cmd == "getip" || cmd == "getipnull") {
            need(1);
            const int nSize = ToInt(a[0]);
            const char fill = a.size() > 1 ? char(ToInt(a[1])) : char(0x55);
            // Room for what can be shown; a huge nSize is passed on as is.
            std::vector<char> buf(size_t(nSize > 0 ? qMin(nSize, 1 << 20) : 16), fill);
            const int rc = g_api.GetLocalIPFromIni(cmd == "getip" ? buf.data() : nullptr, nSize);
            const int nShow = nSize > 0 ? qMin(nSize, 64) : 0;
            Out("= " + std::to_string(rc) + " " + QByteArray(buf.data(), nShow).toHex().toStdString());
        } else if (cmd == "appendfile") {
            need(2);
            QFile out(QString::fromUtf8(a[0].ba));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
                || out.write(a[1].ba) != a[1].ba.size()) {
                std::fprintf(stderr, "zql_host: cannot append to %s\n", a[0].ba.constData());
                return 2;
            }
        } else if (cmd == "mkfifo") {
            need(1);
#ifdef Q_OS_UNIX
            const QByteArray path = QFile::encodeName(QString::fromUtf8(a[0].ba));
            ::unlink(path.constData());
            if (::mkfifo(path.constData(), 0666) != 0) {
                std::fprintf(stderr, "zql_host: cannot make the pipe %s\n", path.constData());
                return 2;
            }
#else
            std::fprintf(stderr, "zql_host: mkfifo is POSIX only\n");
            return 2;
#endif
        } else if (cmd == "fdfill") {
#ifdef Q_OS_UNIX
            // A lower soft limit keeps the count small where the system
            // allows a million descriptors.
            struct rlimit rl;
            getrlimit(RLIMIT_NOFILE, &rl);
            if (!g_bFillLimit) {
                g_rlFill = rl;
                g_bFillLimit = true;
            }
            if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 1024) {
                rl.rlim_cur = 1024;
                setrlimit(RLIMIT_NOFILE, &rl);
            }
            int fd;
            while ((fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
                g_ayFilled.push_back(fd);
            if (errno != EMFILE) {
                std::fprintf(stderr, "zql_host: fdfill stopped by errno %d\n", errno);
                return 2;
            }
            Result(int(g_ayFilled.size()));
#else
            Result(0);
#endif
        } else if (cmd == "nofile") {
            need(1);
#ifdef Q_OS_UNIX
            struct rlimit rl;
            getrlimit(RLIMIT_NOFILE, &rl);
            rl.rlim_cur = rlim_t(ToInt(a[0]));
            Result(setrlimit(RLIMIT_NOFILE, &rl) == 0 ? 1 : 0);
#else
            Result(1);
#endif
        } else if (cmd == "openfiles") {
            need(1);
            std::vector<std::unique_ptr<QFile>> files;
            for (int i = 0; i < ToInt(a[0]); ++i) {
                files.emplace_back(new QFile(QCoreApplication::applicationFilePath()));
                if (!files.back()->open(QIODevice::ReadOnly)) {
                    files.pop_back();
                    break;
                }
            }
            Result(int(files.size()));
        } else if (cmd == "fdfree") {
#ifdef Q_OS_UNIX
            for (int fd : g_ayFilled)
                ::close(fd);
            g_ayFilled.clear();
            if (g_bFillLimit)
                setrlimit(RLIMIT_NOFILE, &g_rlFill);
            g_bFillLimit = false;
#endif
        } else {
            std::fprintf(stderr, "zql_host: unknown command %s\n", cmd.constData());
            return 2;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ExitOnCrash();
    qInstallMessageHandler(Handler);
    g_diag.start();
    bool bNoApp = false;
    QString strScript;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-app") == 0)
            bNoApp = true;
        else
            strScript = QString::fromLocal8Bit(argv[i]);
    }

    QByteArray script;
    if (strScript.isEmpty()) {
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        script = in.readAll();
    } else {
        QFile in(strScript);
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "zql_host: cannot read %s\n", qPrintable(strScript));
            return 2;
        }
        script = in.readAll();
    }

    std::unique_ptr<QCoreApplication> app;
    if (bNoApp) {
        if (!Load()) // before any application object exists
            return 3;
    } else {
        app.reset(new QCoreApplication(argc, argv));
    }
    int rc = Run(script.split('\n'));
    EndThreads();
    // Unload while the application object still exists, as a host would.
    g_api.lib.unload();
    for (const QByteArray &msg : g_diag.take())
        Emit(msg.toStdString());
    return rc;
}
