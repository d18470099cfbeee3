// record_rows.cpp -- one record at a time on one thread: floor A, WriteLog
// on 1 to 1000 channels, and the peer library's file sink.
#include "rows.h"
#include "utils.h"

#include "zarnqlog_api.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace zqlbench {

int RowFloorA(long n)
{
    FloorA floor(g_strExeDir + "/floor_a.log");
    if (floor.fd < 0)
        return 1;
    Out("ns", Measure(n, [&](long i) { floor(i); }));
    Out("bytes", double(floor.nLine));
    return 0;
}

namespace {

// Floor A's record made K + 1 calls deeper, each level a frame of its own
// (not inlined, no tail call).
template <int K>
__attribute__((noinline)) void Deeper(FloorA &floor, long i)
{
    if constexpr (K == 0)
        floor(i);
    else
        Deeper<K - 1>(floor, i);
    asm volatile("" ::: "memory");
}

} // namespace

// What returning through frames after a system call costs: floor A with
// its write five frames deeper (what the library's record path returned
// through before it was folded into WriteLog), in turn with floor A.
int RowFrames(long n)
{
    FloorA floor(g_strExeDir + "/floor_a.log");
    if (floor.fd < 0)
        return 1;
    double nsFloor = 0, ns = 0;
    MeasurePair(n, [&](long i) { floor(i); }, [&](long i) { Deeper<4>(floor, i); }, &nsFloor, &ns);
    Out("ns", ns);
    Out("pair_ns", nsFloor);
    return 0;
}

// nChannels registered, records to the last one. Paired: in turn with
// floor A, whose figure is pair_ns.
int RowWriteLog(long n, int nChannels, bool bPaired)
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

// The peer: spdlog's basic_file_sink_mt flushing after every record, the
// same line layout; in turn with floor A.
int RowPeer(long n)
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

} // namespace zqlbench
