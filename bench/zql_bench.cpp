// zql_bench.cpp -- the cost of one record, side by side with its floors and
// with a peer library, in one run.
//
//   zql_bench [--smoke] [--no-callgrind] [--strict]
//       runs every row and prints the table; --smoke runs each row briefly
//       (figures are then only indicative), --strict exits 1 on a MISS.
//   zql_bench --row NAME [--n N] [--cg]
//       runs one row in the folder of the executable and prints "key value"
//       lines; --cg brackets the measured loop for callgrind.
//
// The library takes its log root from the executable's folder when it is
// loaded. So that every row starts from an empty application folder, the
// runner (zql_bench, built from this file without the library) copies the
// row program (zql_bench_rows, this file with the library) into a fresh
// temporary folder per row and runs the copy as a child process. Children drop the library's debug
// messages with a message handler that discards them, as a quiet host would.
#ifndef ZQL_BENCH_RUNNER
#include "zarnqlog_api.h"

#include <QDateTime>
#include <QtGlobal>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

#ifdef ZQL_HAVE_CALLGRIND_H
#include <valgrind/callgrind.h>
#define ZQL_CG_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define ZQL_CG_TOGGLE() ((void)0)
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- common

// 60 characters of ASCII text: with the time stamp and the " √操作：" prefix
// a record line is 97 bytes in UTF-8.
const char kText[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
static_assert(sizeof(kText) == 61, "60 characters");
constexpr int kType = 4; // ELT_Log_Operator, prefix " √操作："

inline double NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

std::string g_strExeDir;   // the child's application folder
bool g_bCallgrind = false; // bracket the measured loop for callgrind

void Out(const char *key, double value)
{
    std::printf("%s %.3f\n", key, value);
}

// Runs fn(i) n times: a warm-up of its own, then `batches` timed batches;
// returns the median ns per call. Under callgrind only one batch is
// collected.
double Measure(long n, const std::function<void(long)> &fn, int batches = 7)
{
    const long nWarm = std::max(50L, n / 20);
    for (long i = 0; i < nWarm; ++i)
        fn(i);
    if (g_bCallgrind) {
        ZQL_CG_TOGGLE();
        for (long i = 0; i < n; ++i)
            fn(i);
        ZQL_CG_TOGGLE();
        return 0;
    }
    const long nBatch = std::max(1L, n / batches);
    std::vector<double> ay;
    for (int b = 0; b < batches; ++b) {
        const double t0 = NowNs();
        for (long i = 0; i < nBatch; ++i)
            fn(i);
        ay.push_back((NowNs() - t0) / double(nBatch));
    }
    std::sort(ay.begin(), ay.end());
    return ay[ay.size() / 2];
}

// Two rows in one process, batch by batch in turn (a, b, a, b, ...):
// drifting load on the machine then weighs on both alike, and their ratio
// is steadier than that of two separate processes. Medians of each.
void MeasurePair(long n, const std::function<void(long)> &fa, const std::function<void(long)> &fb,
                 double *pnsA, double *pnsB, int batches = 15)
{
    const long nWarm = std::max(50L, n / 20);
    for (long i = 0; i < nWarm; ++i) {
        fa(i);
        fb(i);
    }
    const long nBatch = std::max(1L, n / batches);
    std::vector<double> ayA, ayB;
    for (int b = 0; b < batches; ++b) {
        double t0 = NowNs();
        for (long i = 0; i < nBatch; ++i)
            fa(i);
        ayA.push_back((NowNs() - t0) / double(nBatch));
        t0 = NowNs();
        for (long i = 0; i < nBatch; ++i)
            fb(i);
        ayB.push_back((NowNs() - t0) / double(nBatch));
    }
    std::sort(ayA.begin(), ayA.end());
    std::sort(ayB.begin(), ayB.end());
    *pnsA = ayA[ayA.size() / 2];
    *pnsB = ayB[ayB.size() / 2];
}

long RssKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

bool WriteWhole(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// The 23-character local time stamp "yyyy-MM-dd hh:mm:ss:zzz".
void FormatStamp(char *sz)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmLocal;
    localtime_r(&ts.tv_sec, &tmLocal);
    strftime(sz, 24, "%Y-%m-%d %H:%M:%S", &tmLocal);
    const int ms = int(ts.tv_nsec / 1000000);
    sz[19] = ':';
    sz[20] = char('0' + ms / 100);
    sz[21] = char('0' + ms / 10 % 10);
    sz[22] = char('0' + ms % 10);
}

// The record line after the time stamp, for WriteLog and WriteFileLog.
const std::string kRestLog = std::string(" √操作：") + kText + "\n";
const std::string kRestFile = std::string("  ") + kText + "\n";

// ---------------------------------------------------------------- rows
#ifndef ZQL_BENCH_RUNNER

// Floor A: one clock reading, the local-time stamp, one write(2) of a line
// as long as the library's.
struct FloorA {
    int fd = -1;
    char szLine[256];
    size_t nLine = 0;
    explicit FloorA(const std::string &strPath)
    {
        fd = ::open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        std::memcpy(szLine + 23, kRestLog.data(), kRestLog.size());
        nLine = 23 + kRestLog.size();
    }
    ~FloorA() { if (fd >= 0) ::close(fd); }
    void operator()(long)
    {
        FormatStamp(szLine);
        WriteWhole(fd, szLine, nLine);
    }
};

// Floor B: open with O_APPEND|O_CREAT, fstat, one write(2), close.
struct FloorB {
    std::string strPath;
    char szLine[256];
    size_t nLine = 0;
    explicit FloorB(const std::string &s) : strPath(s)
    {
        std::memset(szLine, '0', 23);
        std::memcpy(szLine + 23, kRestFile.data(), kRestFile.size());
        nLine = 23 + kRestFile.size();
    }
    void operator()(long)
    {
        const int fd = ::open(strPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        struct stat st;
        ::fstat(fd, &st);
        WriteWhole(fd, szLine, nLine);
        ::close(fd);
    }
};

int RowFloorA(long n)
{
    FloorA floor(g_strExeDir + "/floor_a.log");
    if (floor.fd < 0)
        return 1;
    Out("ns", Measure(n, [&](long i) { floor(i); }));
    Out("bytes", double(floor.nLine));
    return 0;
}

int RowWriteLog(long n, int nChannels, bool bPaired = false)
{
    char szName[32];
    for (int i = 0; i < nChannels; ++i) {
        std::snprintf(szName, sizeof(szName), "Bench%04d", i);
        InitialEx(szName, 0);
    }
    int nFail = 0;
    auto fn = [&](long) {
        if (WriteLog(szName, kType, kText) != 1)
            ++nFail;
    };
    if (bPaired && !g_bCallgrind) {
        FloorA floor(g_strExeDir + "/floor_a.log");
        double nsFloor = 0, ns = 0;
        MeasurePair(n, [&](long i) { floor(i); }, fn, &nsFloor, &ns);
        Out("ns", ns);
        Out("pair_ns", nsFloor);
    } else {
        Out("ns", Measure(n, fn));
    }
    Out("fail", nFail);
    return nFail ? 1 : 0;
}

// nThreads threads on nThreads channels at once, total ns per record; in
// turn with batches of one thread alone on one channel (the paired figure).
int RowThreads(long n, int nThreads)
{
    std::vector<std::string> ayName;
    for (int t = 0; t < nThreads; ++t) {
        ayName.push_back("Thread" + std::to_string(t));
        InitialEx(ayName.back().c_str(), 0);
        for (int i = 0; i < 200; ++i) // warm-up: files open, caches filled
            WriteLog(ayName.back().c_str(), kType, kText);
    }
    std::atomic<int> nFail{0};
    const int nRounds = 9;
    const long nBatch = std::max(long(nThreads), n / nRounds / 2);
    const long nPer = nBatch / nThreads;
    std::vector<double> ayOne, ayAll;
    for (int r = 0; r < nRounds; ++r) {
        double t0 = NowNs();
        for (long i = 0; i < nPer * nThreads; ++i)
            if (WriteLog(ayName[0].c_str(), kType, kText) != 1)
                ++nFail;
        ayOne.push_back((NowNs() - t0) / double(nPer * nThreads));

        std::atomic<int> nReady{0};
        std::atomic<bool> bGo{false};
        std::vector<std::thread> ay;
        for (int t = 0; t < nThreads; ++t) {
            ay.emplace_back([&, t] {
                const char *szName = ayName[size_t(t)].c_str();
                ++nReady;
                while (!bGo.load())
                    std::this_thread::yield();
                for (long i = 0; i < nPer; ++i)
                    if (WriteLog(szName, kType, kText) != 1)
                        ++nFail;
            });
        }
        while (nReady.load() < nThreads)
            std::this_thread::yield();
        t0 = NowNs();
        bGo = true;
        for (auto &th : ay)
            th.join();
        ayAll.push_back((NowNs() - t0) / double(nPer * nThreads));
    }
    std::sort(ayOne.begin(), ayOne.end());
    std::sort(ayAll.begin(), ayAll.end());
    Out("ns", ayAll[ayAll.size() / 2]);
    Out("pair_ns", ayOne[ayOne.size() / 2]);
    Out("fail", nFail.load());
    return nFail.load() ? 1 : 0;
}

// What four threads cost the system itself: floor A on four files, the
// writes serialised by a spin lock, in turn with one thread on one of them.
int RowFloorThreads(long n, int nThreads)
{
    std::vector<std::unique_ptr<FloorA>> ayFloor;
    for (int t = 0; t < nThreads; ++t) {
        ayFloor.emplace_back(new FloorA(g_strExeDir + "/floor_a" + std::to_string(t) + ".log"));
        if (ayFloor.back()->fd < 0)
            return 1;
    }
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    auto write = [&](int t) {
        while (lock.test_and_set(std::memory_order_acquire)) {
        }
        (*ayFloor[size_t(t)])(0);
        lock.clear(std::memory_order_release);
    };
    const int nRounds = 9;
    const long nPer = std::max(1L, n / nRounds / 2 / nThreads);
    std::vector<double> ayOne, ayAll;
    for (int r = 0; r < nRounds; ++r) {
        double t0 = NowNs();
        for (long i = 0; i < nPer * nThreads; ++i)
            write(0);
        ayOne.push_back((NowNs() - t0) / double(nPer * nThreads));
        std::atomic<int> nReady{0};
        std::atomic<bool> bGo{false};
        std::vector<std::thread> ay;
        for (int t = 0; t < nThreads; ++t) {
            ay.emplace_back([&, t] {
                ++nReady;
                while (!bGo.load())
                    std::this_thread::yield();
                for (long i = 0; i < nPer; ++i)
                    write(t);
            });
        }
        while (nReady.load() < nThreads)
            std::this_thread::yield();
        t0 = NowNs();
        bGo = true;
        for (auto &th : ay)
            th.join();
        ayAll.push_back((NowNs() - t0) / double(nPer * nThreads));
    }
    std::sort(ayOne.begin(), ayOne.end());
    std::sort(ayAll.begin(), ayAll.end());
    Out("ns", ayAll[ayAll.size() / 2]);
    Out("pair_ns", ayOne[ayOne.size() / 2]);
    return 0;
}

int RowSpdlog(long n)
{
    const std::string strPath = g_strExeDir + "/spdlog.log";
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(strPath);
    auto logger = std::make_shared<spdlog::logger>("bench", sink);
    logger->set_pattern("%Y-%m-%d %H:%M:%S:%e %v");
    logger->flush_on(spdlog::level::trace);
    const std::string strMsg = std::string(" √操作：") + kText;
    FloorA floor(g_strExeDir + "/floor_a.log");
    double nsFloor = 0, ns = 0;
    if (g_bCallgrind)
        ns = Measure(n, [&](long) { logger->info(strMsg); });
    else
        MeasurePair(n, [&](long i) { floor(i); }, [&](long) { logger->info(strMsg); }, &nsFloor, &ns);
    Out("pair_ns", nsFloor);
    Out("ns", ns);
    return 0;
}

int RowFloorB(long n)
{
    FloorB floor(g_strExeDir + "/floor_b.log");
    Out("ns", Measure(n, [&](long i) { floor(i); }));
    return 0;
}

int RowWriteFileLog(long n)
{
    const std::string strPath = g_strExeDir + "/direct.log";
    int nFail = 0;
    auto fn = [&](long) {
        if (WriteFileLog(strPath.c_str(), kText) != 1)
            ++nFail;
    };
    if (g_bCallgrind) {
        Out("ns", Measure(n, fn));
    } else {
        FloorB floor(g_strExeDir + "/floor_b.log");
        double nsFloor = 0, ns = 0;
        MeasurePair(n, [&](long i) { floor(i); }, fn, &nsFloor, &ns);
        Out("ns", ns);
        Out("pair_ns", nsFloor);
    }
    Out("fail", nFail);
    return nFail ? 1 : 0;
}

std::string Today()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

// The longest single WriteLog call across a roll-over of a full day file:
// the day file is filled to the cap, then the next 500 calls are timed one
// by one. Reported: the median over the roll-overs of each one's longest
// call (a preempted call in one window does not decide the row), and the
// longest call of all for information.
int RowRollOver(int nRolls)
{
    InitialEx("Bench", 0);
    WriteLog("Bench", kType, kText);
    const std::string strPath = g_strExeDir + "/Log/" + Today() + "/Bench_Log.log";
    std::string strFill;
    for (int i = 0; i < 1 << 14; ++i)
        strFill += std::string(23, '0') + kRestLog;
    std::vector<double> ayMax;
    double nsMax = 0;
    for (int r = 0; r < nRolls; ++r) {
        // Fill to the cap with real bytes, as many records would: whole
        // lines (an unfinished last line is a torn one, which the library
        // takes time to make sure of).
        const int fd = ::open(strPath.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0)
            return 1;
        struct stat st;
        while (::fstat(fd, &st) == 0 && st.st_size < 10485760) {
            const size_t nLeft = size_t(10485760 - st.st_size);
            if (nLeft >= strFill.size())
                WriteWhole(fd, strFill.data(), strFill.size());
            else
                WriteWhole(fd, (std::string(nLeft - 1, 'x') + '\n').data(), nLeft);
        }
        ::close(fd);
        double nsWindow = 0;
        for (int i = 0; i < 500; ++i) {
            const double t0 = NowNs();
            WriteLog("Bench", kType, kText);
            nsWindow = std::max(nsWindow, NowNs() - t0);
        }
        ayMax.push_back(nsWindow);
        nsMax = std::max(nsMax, nsWindow);
        struct stat stAfter;
        if (::stat(strPath.c_str(), &stAfter) != 0 || stAfter.st_size >= 10485760)
            return 1; // no roll-over happened
    }
    std::sort(ayMax.begin(), ayMax.end());
    Out("ns", ayMax[ayMax.size() / 2]);
    Out("max_ns", nsMax);
    return 0;
}

// Day folders 2000-01-01 onwards, each with nFiles small files.
bool MakeTree(const std::string &strRoot, int nDirs, int nFiles)
{
    ::mkdir(strRoot.c_str(), 0755);
    QDate d(2000, 1, 1);
    const std::string strBody = std::string(23, '0') + kRestLog;
    for (int i = 0; i < nDirs; ++i, d = d.addDays(1)) {
        const std::string strDir = strRoot + "/" + d.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        if (::mkdir(strDir.c_str(), 0755) != 0)
            return false;
        for (int f = 0; f < nFiles; ++f) {
            const std::string strFile = strDir + "/Chan" + std::to_string(f) + "_Log.log";
            const int fd = ::open(strFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                return false;
            WriteWhole(fd, strBody.data(), strBody.size());
            ::close(fd);
        }
    }
    return true;
}

int CountEntries(const std::string &strDir)
{
    int n = 0;
    if (FILE *p = ::popen(("ls -A '" + strDir + "' 2>/dev/null").c_str(), "r")) {
        char sz[512];
        while (std::fgets(sz, sizeof(sz), p))
            ++n;
        ::pclose(p);
    }
    return n;
}

double TimeRmRf(const std::string &strDir, bool *pbOk)
{
    const double t0 = NowNs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("rm", "rm", "-rf", strDir.c_str(), (char *)nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ns = NowNs() - t0;
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        *pbOk = false;
    return ns;
}

// The sweep (the first registration) over nDirs old day folders, against
// rm -rf of an identical tree timed just before and just after it.
int RowSweep(int nDirs)
{
    const std::string strLog = g_strExeDir + "/Log";
    const std::string strRm1 = g_strExeDir + "/rmtree1";
    const std::string strRm2 = g_strExeDir + "/rmtree2";
    if (!MakeTree(strRm1, nDirs, 10) || !MakeTree(strLog, nDirs, 10) || !MakeTree(strRm2, nDirs, 10))
        return 1;
    ::sync();
    bool bOk = true;
    const double nsRm1 = TimeRmRf(strRm1, &bOk);
    const double t0 = NowNs();
    InitialEx("Bench", 0);
    const double nsSweep = NowNs() - t0;
    const double nsRm2 = TimeRmRf(strRm2, &bOk);
    const int nLeft = CountEntries(strLog);
    Out("ns", nsSweep);
    Out("rm_ns", (nsRm1 + nsRm2) / 2);
    Out("left", nLeft);
    return (nLeft == 0 && bOk) ? 0 : 1;
}

int RowRss(long nFirst, long nTotal)
{
    InitialEx("Bench", 0);
    long i = 0;
    for (; i < nFirst; ++i)
        WriteLog("Bench", kType, kText);
    const long nRss1 = RssKiB();
    for (; i < nTotal; ++i)
        WriteLog("Bench", kType, kText);
    const long nRss2 = RssKiB();
    Out("rss_first_kib", double(nRss1));
    Out("rss_total_kib", double(nRss2));
    Out("rss_delta_kib", double(nRss2 - nRss1));
    return nRss1 > 0 && nRss2 > 0 ? 0 : 1;
}

void DiscardMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

int RunRow(const std::string &strRow, long n)
{
    qInstallMessageHandler(DiscardMessages);
    if (strRow == "floor_a") return RowFloorA(n);
    if (strRow == "writelog") return RowWriteLog(n, 1, true);
    if (strRow == "threads4") return RowThreads(n, 4);
    if (strRow == "floor_threads4") return RowFloorThreads(n, 4);
    if (strRow == "chan1") return RowWriteLog(n, 1);
    if (strRow == "chan100") return RowWriteLog(n, 100);
    if (strRow == "chan1000") return RowWriteLog(n, 1000);
    if (strRow == "spdlog") return RowSpdlog(n);
    if (strRow == "floor_b") return RowFloorB(n);
    if (strRow == "writefilelog") return RowWriteFileLog(n);
    if (strRow == "rollover") return RowRollOver(int(n));
    if (strRow == "sweep") return RowSweep(int(n));
    if (strRow == "rss") return RowRss(10000, n);
    std::fprintf(stderr, "zql_bench: unknown row %s\n", strRow.c_str());
    return 2;
}

#endif // !ZQL_BENCH_RUNNER

// ---------------------------------------------------------------- parent

std::string ExePath()
{
    char sz[4096];
    const ssize_t n = ::readlink("/proc/self/exe", sz, sizeof(sz) - 1);
    if (n <= 0)
        return std::string();
    sz[n] = '\0';
    return sz;
}

#ifdef ZQL_BENCH_RUNNER
std::string g_strSelf; // the row program

std::string ReadFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool HaveValgrind()
{
    return std::system("valgrind --version >/dev/null 2>&1") == 0;
}

using Values = std::map<std::string, double>;

// Runs one row in a fresh temporary application folder; false on failure.
bool RunChild(const std::string &strRow, long n, bool bCallgrind, Values &values)
{
    char szDir[] = "/tmp/zql_bench_XXXXXX";
    if (!::mkdtemp(szDir))
        return false;
    const std::string strDir = szDir;
    const std::string strExe = strDir + "/zql_bench_rows";
    const std::string strCopy = "cp '" + g_strSelf + "' '" + strExe + "'";
    if (std::system(strCopy.c_str()) != 0)
        return false;
    const std::string strOut = strDir + "/.out", strErr = strDir + "/.err";
    const std::string strCg = strDir + "/.callgrind";

    std::vector<std::string> ayArg;
    if (bCallgrind) {
        ayArg = {"valgrind", "--tool=callgrind", "--collect-atstart=no",
                 "--callgrind-out-file=" + strCg};
    }
    ayArg.insert(ayArg.end(), {strExe, "--row", strRow, "--n", std::to_string(n)});
    if (bCallgrind)
        ayArg.push_back("--cg");

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(strDir.c_str()) != 0)
            ::_exit(126);
        const int fdOut = ::open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fdErr = ::open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fdOut, 1);
        ::dup2(fdErr, 2);
        // UTF-8 locale: the locale codec then writes the 97-byte lines.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char *> argv;
        for (auto &s : ayArg)
            argv.push_back(const_cast<char *>(s.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    bool bOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    std::istringstream in(ReadFile(strOut));
    std::string key;
    double value;
    while (in >> key >> value)
        values[key] = value;
    if (bCallgrind && bOk) {
        // "summary: N" / "totals: N": instructions of the collected loop.
        std::istringstream cg(ReadFile(strCg));
        std::string line;
        double ir = -1;
        while (std::getline(cg, line)) {
            if (line.compare(0, 8, "summary:") == 0 || line.compare(0, 7, "totals:") == 0)
                ir = std::atof(line.c_str() + line.find(':') + 1);
        }
        if (ir >= 0)
            values["ir"] = ir / double(n);
        else
            bOk = false;
    }
    if (!bOk) {
        std::fprintf(stderr, "zql_bench: row %s%s failed (status %d)\n%s", strRow.c_str(),
                     bCallgrind ? " (callgrind)" : "", status, ReadFile(strErr).c_str());
    }
    std::system(("rm -rf '" + strDir + "'").c_str());
    return bOk;
}

struct Row {
    Row(const char *id, const char *label, long full, long smoke, bool cg)
        : szId(id), szLabel(label), nFull(full), nSmoke(smoke), bCallgrind(cg) {}
    const char *szId;
    const char *szLabel;
    long nFull, nSmoke;
    bool bCallgrind; // take an instruction count
    Values v;        // measured
    bool bOk = false;
};

std::string Fmt(double d, const char *szFmt = "%.0f")
{
    char sz[64];
    std::snprintf(sz, sizeof(sz), szFmt, d);
    return sz;
}
#endif // ZQL_BENCH_RUNNER

} // namespace

int main(int argc, char **argv)
{
    bool bSmoke = false, bCallgrind = true, bStrict = false;
    std::string strRow;
    long n = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") bSmoke = true;
        else if (a == "--no-callgrind") bCallgrind = false;
        else if (a == "--strict") bStrict = true;
        else if (a == "--cg") g_bCallgrind = true;
        else if (a == "--row" && i + 1 < argc) strRow = argv[++i];
        else if (a == "--n" && i + 1 < argc) n = std::atol(argv[++i]);
        else {
            std::fprintf(stderr, "usage: zql_bench [--smoke] [--no-callgrind] [--strict]\n");
            return 2;
        }
    }
    if (std::getenv("ZQL_BENCH_SMOKE"))
        bSmoke = true;

    const std::string strExe = ExePath();
    const std::string strExeDir = strExe.substr(0, strExe.rfind('/'));
#ifndef ZQL_BENCH_RUNNER
    if (strRow.empty()) {
        std::fprintf(stderr, "zql_bench_rows: run through zql_bench\n");
        return 2;
    }
    (void)bSmoke;
    (void)bCallgrind;
    (void)bStrict;
    g_strExeDir = strExeDir;
    return RunRow(strRow, n);
#else
    (void)n;
    if (!strRow.empty()) {
        std::fprintf(stderr, "zql_bench: --row needs zql_bench_rows\n");
        return 2;
    }
    g_strSelf = strExeDir + "/zql_bench_rows";
    if (bCallgrind && !HaveValgrind()) {
        std::fprintf(stderr, "zql_bench: valgrind not found, no instruction counts\n");
        bCallgrind = false;
    }

    std::vector<Row> ayRow = {
        {"floor_a", "floor A: clock + stamp + write(2)", 150000, 1500, true},
        {"writelog", "WriteLog, 1 thread", 150000, 1500, true},
        {"threads4", "WriteLog, 4 threads x 4 channels", 200000, 2000, false},
        {"floor_threads4", "floor A, 4 threads x 4 files, spin lock", 200000, 2000, false},
        {"chan1", "WriteLog, 1 channel", 100000, 1000, true},
        {"chan100", "WriteLog, 100 channels (last)", 100000, 1000, true},
        {"chan1000", "WriteLog, 1000 channels (last)", 100000, 1000, true},
        {"spdlog", "peer: spdlog basic_file_sink_mt", 150000, 1500, true},
        {"floor_b", "floor B: open+fstat+write+close", 100000, 1000, true},
        {"writefilelog", "WriteFileLog", 100000, 1000, true},
        {"rollover", "longest WriteLog across roll-over", 5, 3, false},
        {"sweep", "sweep 1000 day folders x 10 files", 1000, 50, false},
        {"rss", "RSS growth 10k -> 1M records", 1000000, 20000, false},
    };

    int nFailed = 0;
    for (Row &r : ayRow) {
        const long nRow = bSmoke ? r.nSmoke : r.nFull;
        // Rows timed per record run in three processes and keep the fastest:
        // other load on the machine only ever adds time.
        // The sweep, at the mercy of the disk's other work, runs three
        // times and keeps the run of the middle ratio to rm -rf.
        const bool bSweep = std::strcmp(r.szId, "sweep") == 0;
        const int nRuns = bSmoke ? 1 : (r.bCallgrind || bSweep || std::strstr(r.szId, "threads4")) ? 3 : 1;
        r.bOk = true;
        std::vector<Values> ayRun;
        for (int k = 0; k < nRuns && r.bOk; ++k) {
            Values v;
            r.bOk = RunChild(r.szId, nRow, false, v);
            if (r.bOk)
                ayRun.push_back(v);
        }
        if (r.bOk && bSweep) {
            std::sort(ayRun.begin(), ayRun.end(), [](Values &a, Values &b) {
                return a["ns"] / a["rm_ns"] < b["ns"] / b["rm_ns"];
            });
            r.v = ayRun[ayRun.size() / 2];
        } else if (r.bOk) {
            r.v = *std::min_element(ayRun.begin(), ayRun.end(),
                                    [](Values &a, Values &b) { return a["ns"] < b["ns"]; });
        }
        if (r.bOk && bCallgrind && r.bCallgrind) {
            Values cg;
            if (RunChild(r.szId, 2000, true, cg))
                r.v["ir"] = cg["ir"];
        }
        if (!r.bOk)
            ++nFailed;
    }

    auto get = [&](const char *szId, const char *szKey = "ns") -> double {
        for (Row &r : ayRow)
            if (std::strcmp(r.szId, szId) == 0) {
                auto it = r.v.find(szKey);
                return (r.bOk && it != r.v.end()) ? it->second : NAN;
            }
        return NAN;
    };

    std::printf("\nZarnQLog benchmark%s (ns per record unless noted; Ir = instructions per record, callgrind)\n\n",
                bSmoke ? " -- SMOKE RUN, figures indicative only" : "");
    std::printf("%-40s %12s %10s   %s\n", "row", "ns", "Ir", "ratio");
    std::printf("%s\n", std::string(78, '-').c_str());
    struct Ref { const char *szRow, *szFloor; };
    const Ref ayRef[] = {
        {"floor_a", nullptr}, {"writelog", "floor_a"}, {"threads4", "writelog"}, {"floor_threads4", "floor_a"},
        {"chan1", "floor_a"}, {"chan100", "chan1"}, {"chan1000", "chan1"},
        {"spdlog", "floor_a"}, {"floor_b", nullptr}, {"writefilelog", "floor_b"},
    };
    for (const Ref &ref : ayRef) {
        const Row *pr = nullptr;
        for (const Row &r : ayRow)
            if (std::strcmp(r.szId, ref.szRow) == 0)
                pr = &r;
        const double ns = get(ref.szRow);
        const double ir = get(ref.szRow, "ir");
        std::string strRatio = "-";
        const double nsPair = get(ref.szRow, "pair_ns");
        if (!std::isnan(nsPair)) {
            const char *szPair = std::strncmp(ref.szRow + std::strlen(ref.szRow) - 8, "threads4", 8) == 0 ? "1 thread"
                                 : std::strcmp(ref.szRow, "writefilelog") == 0 ? "floor_b" : "floor_a";
            strRatio = Fmt(ns / nsPair, "%.2f") + " x " + szPair + " paired (" + Fmt(nsPair) + " ns)";
        } else if (ref.szFloor) {
            strRatio = Fmt(ns / get(ref.szFloor), "%.2f") + " x " + ref.szFloor;
        }
        std::printf("%-40s %12s %10s   %s\n", pr->szLabel, Fmt(ns).c_str(),
                    std::isnan(ir) ? "-" : Fmt(ir).c_str(), strRatio.c_str());
    }
    std::printf("%-40s %12s %10s   %s\n", "longest WriteLog across roll-over", Fmt(get("rollover")).c_str(), "-",
                ("median of 5 roll-overs; longest of all " + Fmt(get("rollover", "max_ns")) + " ns").c_str());
    std::printf("%-40s %12s %10s   %s\n", bSmoke ? "retention sweep, 50 x 10 files" : "retention sweep, 1000 x 10 files",
                Fmt(get("sweep")).c_str(), "-",
                (Fmt(get("sweep") / get("sweep", "rm_ns"), "%.2f") + " x rm -rf (" + Fmt(get("sweep", "rm_ns")) + " ns, before and after)").c_str());
    std::printf("%-40s %12s %10s   %s\n", "resident memory (KiB)", Fmt(get("rss", "rss_total_kib")).c_str(), "-",
                ("after " + std::string(bSmoke ? "20,000" : "1,000,000") + "; after 10,000: " +
                 Fmt(get("rss", "rss_first_kib")) + " KiB").c_str());

    // Targets. The 1000-channel comparison uses instruction counts when
    // they were taken: seconds of two processes differ by more than the 10%
    // the target allows on a busy machine.
    std::printf("\nTargets\n");
    int nMiss = 0;
    auto target = [&](const std::string &strName, double value, const std::string &strLimit, bool bPass) {
        if (!bPass)
            ++nMiss;
        std::printf("  %-54s %10s  %-14s %s\n", strName.c_str(), Fmt(value, "%.3f").c_str(), strLimit.c_str(),
                    std::isnan(value) ? "MISS (no value)" : bPass ? "PASS" : "MISS");
    };
    // Ratios to a floor come from the same process, batch by batch in turn
    // (MeasurePair); the separate floor rows above are for orientation.
    const double rA = get("writelog") / get("writelog", "pair_ns");
    target("WriteLog 1 thread / floor A (paired)", rA, "<= 1.30", rA <= 1.3);
    const double rP = (get("writelog") / get("writelog", "pair_ns")) / (get("spdlog") / get("spdlog", "pair_ns"));
    target("WriteLog 1 thread / spdlog (each over its paired floor A)", rP, "< 1.00", rP < 1.0);
    // Paired: one thread on one of the same four channels, in the same
    // process, in turn with the four-thread bursts. Four files in use cost
    // the kernel more per write than one, with one thread as with four; the
    // paired figure isolates what the lock adds.
    const double rT = get("threads4", "pair_ns") / get("threads4");
    target("4-thread throughput / 1-thread throughput (paired)", rT, ">= 0.90", rT >= 0.9);
    std::printf("  %-54s %10s  (for information: against the 1-thread row)\n",
                "4-thread throughput / 1-thread row", Fmt(get("writelog") / get("threads4"), "%.3f").c_str());
    std::printf("  %-54s %10s  (for information: the system's own bound)\n",
                "floor A 4-thread throughput / 1-thread (paired)",
                Fmt(get("floor_threads4", "pair_ns") / get("floor_threads4"), "%.3f").c_str());
    const bool bIr = !std::isnan(get("chan1000", "ir")) && !std::isnan(get("chan1", "ir"));
    const double rC = bIr ? get("chan1000", "ir") / get("chan1", "ir") : get("chan1000") / get("chan1");
    target(std::string("1000 channels / 1 channel (") + (bIr ? "Ir" : "ns") + ")", rC, "<= 1.10", rC <= 1.1);
    const double rCns = get("chan1000") / get("chan1");
    if (bIr)
        std::printf("  %-54s %10s  (seconds, for information)\n", "1000 channels / 1 channel (ns)", Fmt(rCns, "%.3f").c_str());
    const double rB = get("writefilelog") / get("writefilelog", "pair_ns");
    target("WriteFileLog / floor B (paired)", rB, "<= 1.30", rB <= 1.3);
    const double msRoll = get("rollover") / 1e6;
    target("longest call across a roll-over (ms)", msRoll, "< 1.00", msRoll < 1.0);
    const double rS = get("sweep") / get("sweep", "rm_ns");
    target("sweep / rm -rf", rS, "<= 1.50", rS <= 1.5);
    const double mRss = get("rss", "rss_delta_kib") / 1024.0;
    target(std::string("RSS growth 10,000 -> ") + (bSmoke ? "20,000" : "1,000,000") + " records (MiB)", mRss,
           "<= 1.00", mRss <= 1.0);

    std::printf("\n%d row(s) failed to run, %d target(s) missed\n", nFailed, nMiss);
    if (nFailed)
        return 1;
    return (bStrict && nMiss) ? 1 : 0;
#endif
}
