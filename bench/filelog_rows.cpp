// filelog_rows.cpp -- the direct file log: WriteFileLog, which opens,
// writes and closes the named file within each call, and its floor.
#include "rows.h"
#include "utils.h"

#include "zarnqlog_api.h"

#include <sys/stat.h>

namespace zqlbench {
namespace {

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

} // namespace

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

} // namespace zqlbench
