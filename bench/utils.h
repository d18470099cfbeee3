// utils.h -- what every row of the benchmark measures with: the record's
// text, the clock, the batch harnesses (one thread, a pair of rows in turn,
// k threads against one) and floor A. Used by the rows program only; it
// includes nothing of the library.
#ifndef ZQL_BENCH_UTILS_H
#define ZQL_BENCH_UTILS_H

#ifdef ZQL_HAVE_CALLGRIND_H
#include <valgrind/callgrind.h>
#define ZQL_CG_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define ZQL_CG_TOGGLE() ((void)0)
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zqlbench {

// 60 characters of ASCII text: with the time stamp and the " √操作：" prefix
// a record line is 97 bytes in UTF-8.
inline constexpr char kText[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
static_assert(sizeof(kText) == 61, "60 characters");
inline constexpr int kType = 4; // ELT_Log_Operator, prefix " √操作："

// The record line after the time stamp, for WriteLog and WriteFileLog.
inline const std::string kRestLog = std::string(" √操作：") + kText + "\n";
inline const std::string kRestFile = std::string("  ") + kText + "\n";

inline std::string g_strExeDir;   // the child's application folder
inline bool g_bCallgrind = false; // bracket the measured loop for callgrind

inline double NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// One "key value" line of the row's result, read by the runner.
inline void Out(const char *key, double value)
{
    std::printf("%s %.3f\n", key, value);
}

inline double Median(std::vector<double> ay)
{
    std::sort(ay.begin(), ay.end());
    return ay[ay.size() / 2];
}

// Runs fn(i) n times: a warm-up of its own, then `batches` timed batches;
// returns the median ns per call. Under callgrind only one batch is
// collected.
inline double Measure(long n, const std::function<void(long)> &fn, int batches = 7)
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
    return Median(ay);
}

// Two rows in one process, batch by batch in turn (a, b, a, b, ...):
// drifting load on the machine then weighs on both alike, and their ratio
// is steadier than that of two separate processes. Medians of each.
inline void MeasurePair(long n, const std::function<void(long)> &fa, const std::function<void(long)> &fb,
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
    *pnsA = Median(ayA);
    *pnsB = Median(ayB);
}

// k threads against one, in turn: each round, one thread makes k*m calls
// alone, then k fresh threads make m calls each at once, timed from their
// common start to the last one's end. Both sides make the same number of
// calls per round, about n in all, so drift weighs on them alike. fn(t, i)
// is the i-th call of thread t; the lone thread is t = 0. Returns the
// medians of the ns per call (total time over total calls) of both sides:
// their ratio is the throughput k threads gain over one.
struct ThreadTimes {
    double nsAll = 0; // k threads
    double nsOne = 0; // one thread
};

inline ThreadTimes MeasureThreads(long n, int nThreads, const std::function<void(int, long)> &fn,
                                  int nRounds = 9)
{
    for (int t = 0; t < nThreads; ++t) // warm-up: files open, caches filled
        for (long i = 0; i < 200; ++i)
            fn(t, i);
    const long nPer = std::max(1L, n / nRounds / 2 / nThreads);
    const long nCalls = nPer * nThreads;
    std::vector<double> ayOne, ayAll;
    for (int r = 0; r < nRounds; ++r) {
        double t0 = NowNs();
        for (long i = 0; i < nCalls; ++i)
            fn(0, i);
        ayOne.push_back((NowNs() - t0) / double(nCalls));

        std::atomic<int> nReady{0};
        std::atomic<bool> bGo{false};
        std::vector<std::thread> ay;
        for (int t = 0; t < nThreads; ++t) {
            ay.emplace_back([&, t] {
                ++nReady;
                while (!bGo.load())
                    std::this_thread::yield();
                for (long i = 0; i < nPer; ++i)
                    fn(t, i);
            });
        }
        while (nReady.load() < nThreads)
            std::this_thread::yield();
        t0 = NowNs();
        bGo = true;
        for (auto &th : ay)
            th.join();
        ayAll.push_back((NowNs() - t0) / double(nCalls));
    }
    ThreadTimes times;
    times.nsAll = Median(ayAll);
    times.nsOne = Median(ayOne);
    return times;
}

inline long RssKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

inline bool WriteWhole(int fd, const char *p, size_t n)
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
inline void FormatStamp(char *sz)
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

// Floor A: one clock reading, the local-time stamp, one write(2) of a line
// as long as the library's, to a file opened once with O_APPEND.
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
    ~FloorA()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FloorA(const FloorA &) = delete;
    FloorA &operator=(const FloorA &) = delete;
    void operator()(long)
    {
        FormatStamp(szLine);
        WriteWhole(fd, szLine, nLine);
    }
};

} // namespace zqlbench

#endif // ZQL_BENCH_UTILS_H
