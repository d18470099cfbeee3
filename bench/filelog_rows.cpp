// filelog_rows.cpp -- the direct file log: WriteFileLog, which opens,
// writes and closes the named file within each call, and its floors.
//
// WriteFileLog must emit one debug message per call (the label and the
// path), so its floor does too, built the way the library builds it: with
// a host handler that discards, or with Qt's default one writing to the
// child's stderr, whichever the row runs under (rows_main.cpp).
#include "rows.h"
#include "utils.h"

#include "zarnqlog_api.h"

#include <QDebug>
#include <QString>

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

// Floor C: the one debug message, then open with O_APPEND|O_CREAT, one
// write(2) of a line as long as the library's, close.
struct FloorC {
    std::string strPath;
    QString qstrPath;
    char szLine[256];
    size_t nLine = 0;
    explicit FloorC(const std::string &s) : strPath(s), qstrPath(QString::fromStdString(s))
    {
        std::memset(szLine, '0', 23);
        std::memcpy(szLine + 23, kRestFile.data(), kRestFile.size());
        nLine = 23 + kRestFile.size();
    }
    void operator()(long)
    {
        qDebug().nospace().noquote() << (QStringLiteral("日志文件：") + qstrPath);
        const int fd = ::open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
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

int RowFloorC(long n)
{
    FloorC floor(g_strExeDir + "/floorc.log");
    Out("ns", Measure(n, [&](long i) { floor(i); }));
    return 0;
}

// In turn with floor C (pair_ns). The two paths are as long, so that the
// messages are too.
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
        FloorC floor(g_strExeDir + "/floorc.log");
        double nsFloor = 0, ns = 0;
        MeasurePair(n, [&](long i) { floor(i); }, fn, &nsFloor, &ns);
        Out("ns", ns);
        Out("pair_ns", nsFloor);
    }
    Out("fail", nFail);
    return nFail ? 1 : 0;
}

} // namespace zqlbench
