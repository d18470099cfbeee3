// housekeeping_rows.cpp -- the rows that are not one record's cost: the
// longest call across a roll-over, the retention sweep against rm -rf, and
// resident memory over a million records.
#include "rows.h"
#include "utils.h"

#include "zarnqlog_api.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <sys/stat.h>
#include <sys/wait.h>

namespace zqlbench {
namespace {

std::string Today()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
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

} // namespace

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
    Out("ns", Median(ayMax));
    Out("max_ns", nsMax);
    return 0;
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

} // namespace zqlbench
