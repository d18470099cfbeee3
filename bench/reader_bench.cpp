// reader_bench.cpp -- zqlcat_bench: zqlog-cat, the reader, side by side with
// the floor of reading the same files (cat FILES | grep -v SEPARATOR) in one
// run, on a generated log tree, every output going to a file.
//
//   zqlcat_bench [--smoke] [--strict] [--mb N] [--keep]
//       --smoke  small trees, one run each: checks that every row runs
//       --strict exit status 1 when a target is missed
//       --mb N   the size of the large tree in MB (default 560)
//       --keep   leave the generated trees in place (their folder is named)
//
// A GNU grep whose output is /dev/null stops at its first match, so every
// command here writes to a real file. The commands compared run in turn,
// five rounds (after a first pass that brings the files into the page
// cache), and each one's fastest run counts: other load on the machine only
// ever adds time. Memory is the peak resident set of the process.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef ZQLOG_CAT_PATH
#error "ZQLOG_CAT_PATH must name the built reader"
#endif

namespace {

double NowS()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// xorshift: the same tree on every run.
struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    int below(int n) { return int(next() % uint64_t(n)); }
};

const char *const kPrefixes[] = {" √操作：", " +普通：", " ×错误：", " *按键：", "  ", " ~调试："};
const char *const kWords[] = {"order", "door", "state=ok", "user=张三", "温度", "reply", "queue",
                              "session", "读卡器", "pos-17", "amount=12.50", "batch"};

// Day nDay (from 1) of 2026, "yyyy-MM-dd".
std::string DayName(int nDay)
{
    struct tm tmDay = {};
    tmDay.tm_year = 2026 - 1900;
    tmDay.tm_mday = 1;
    const time_t t = timegm(&tmDay) + time_t(nDay - 1) * 86400;
    gmtime_r(&t, &tmDay);
    char sz[16];
    std::strftime(sz, sizeof(sz), "%Y-%m-%d", &tmDay);
    return sz;
}

void Stamp(char *sz, const std::string &strDay, long nMs)
{
    std::snprintf(sz, 24, "%s %02ld:%02ld:%02ld:%03ld", strDay.c_str(), nMs / 3600000 % 24, nMs / 60000 % 60,
                  nMs / 1000 % 60, nMs % 1000);
}

// One record line (sometimes three), in the library's form.
void Record(Rng &rng, const char *szStamp, std::string *pOut)
{
    pOut->append(szStamp);
    pOut->append(kPrefixes[rng.below(6)]);
    const int nWords = 4 + rng.below(40);
    for (int i = 0; i < nWords; ++i) {
        pOut->append(kWords[rng.below(12)]);
        pOut->push_back(' ');
        pOut->append(std::to_string(rng.below(100000)));
        pOut->push_back(' ');
    }
    if (rng.below(100) == 0)
        pOut->append("timeout waiting for reply");
    if (rng.below(200) == 0)
        pOut->append("\n  second line of the text\n  third");
    pOut->push_back('\n');
}

bool WriteFile(const std::string &strPath, const std::string &data)
{
    FILE *f = std::fopen(strPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && bOk;
}

struct Tree {
    std::string strDir;              // the application folder
    std::vector<std::string> files;  // in the reader's order
    long long nBytes = 0;
    long nRecords = 0;
};

// nDays day folders of nChannels channels; each channel's day is nPerFile
// bytes of records in a roll-over backup (begun with a separator) and the
// rest in the day file, as the library leaves them.
bool MakeTree(const std::string &strDir, int nDays, int nChannels, long long nPerChannelDay, Tree *pTree)
{
    pTree->strDir = strDir;
    Rng rng;
    const std::string strLog = strDir + "/Log";
    if (::mkdir(strDir.c_str(), 0755) != 0 || ::mkdir(strLog.c_str(), 0755) != 0)
        return false;
    const long long nCap = 10485760;
    for (int d = 1; d <= nDays; ++d) {
        const std::string strName_ = DayName(d);
        const std::string strDay = strLog + "/" + strName_;
        if (::mkdir(strDay.c_str(), 0755) != 0)
            return false;
        for (int c = 0; c < nChannels; ++c) {
            const std::string strName = "Chan" + std::to_string(c);
            std::string data;
            long nMs = rng.below(1000);
            char szStamp[24];
            Stamp(szStamp, strName_, nMs);
            data.append(szStamp);
            data.append(" ");
            data.append(88, '=');
            data.push_back('\n');
            std::string strBackup;
            long long nWritten = 0;
            while (nWritten + (long long)data.size() < nPerChannelDay) {
                nMs += 1 + rng.below(3000);
                Stamp(szStamp, strName_, std::min(nMs, 86399999L));
                if (strBackup.empty() && nPerChannelDay > nCap && (long long)data.size() >= nCap) {
                    char szTime[32];
                    std::snprintf(szTime, sizeof(szTime), "%02ld点%02ld分%02ld秒", nMs / 3600000 % 24,
                                  nMs / 60000 % 60, nMs / 1000 % 60);
                    strBackup = strDay + "/" + strName + "_" + szTime + "_Log.log";
                    if (!WriteFile(strBackup, data))
                        return false;
                    pTree->nBytes += (long long)data.size();
                    nWritten += (long long)data.size();
                    pTree->files.push_back(strBackup);
                    data.clear();
                }
                Record(rng, szStamp, &data);
                ++pTree->nRecords;
            }
            const std::string strFile = strDay + "/" + strName + "_Log.log";
            if (!WriteFile(strFile, data))
                return false;
            pTree->nBytes += (long long)data.size();
            pTree->files.push_back(strFile);
        }
    }
    return true;
}

struct Result {
    double dSeconds = NAN;
    long nMaxRssKiB = 0;
    bool bOk = false;
};

// Runs argv with stdout to strOut (a file), stdin from /dev/null, in env
// (a NULL-terminated list or null for this one's).
Result RunTo(const std::vector<std::string> &args, const std::string &strOut, char **env)
{
    Result r;
    const double t0 = NowS();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fdOut = ::open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fdIn = ::open("/dev/null", O_RDONLY);
        ::dup2(fdOut, 1);
        ::dup2(fdIn, 0);
        std::vector<char *> argv;
        for (const std::string &s : args)
            argv.push_back(const_cast<char *>(s.c_str()));
        argv.push_back(nullptr);
        if (env)
            ::execve(argv[0], argv.data(), env);
        else
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru;
    ::wait4(pid, &status, 0, &ru);
    r.dSeconds = NowS() - t0;
    r.nMaxRssKiB = ru.ru_maxrss;
    r.bOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.bOk)
        std::fprintf(stderr, "zqlcat_bench: %s ... exited with status %d\n", args[0].c_str(), status);
    return r;
}

struct Command {
    std::vector<std::string> args;
    char **env;
    Result r;
    long long nOutBytes = -1;
};

// Each command once a round, nRounds rounds: its fastest run (and the
// largest resident set of them), and the size of its output.
void Timed(int nRounds, std::vector<Command *> commands, const std::string &strOut)
{
    for (Command *c : commands) {
        c->r = Result();
        c->r.bOk = true;
    }
    for (int i = 0; i < nRounds; ++i) {
        for (Command *c : commands) {
            const Result r = RunTo(c->args, strOut, c->env);
            struct stat st;
            c->nOutBytes = ::stat(strOut.c_str(), &st) == 0 ? (long long)st.st_size : -1;
            c->r.bOk = c->r.bOk && r.bOk;
            c->r.nMaxRssKiB = std::max(c->r.nMaxRssKiB, r.nMaxRssKiB);
            if (std::isnan(c->r.dSeconds) || r.dSeconds < c->r.dSeconds)
                c->r.dSeconds = r.dSeconds;
        }
    }
}

// CPU time of a process so far (user + system), in seconds.
double CpuOf(pid_t pid)
{
    char szPath[64];
    std::snprintf(szPath, sizeof(szPath), "/proc/%d/stat", int(pid));
    FILE *f = std::fopen(szPath, "r");
    if (!f)
        return NAN;
    char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // After "(comm)": state is field 3; utime and stime are fields 14, 15.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return NAN;
    unsigned long ut = 0, st = 0;
    int nField = 2;
    for (const char *q = p + 1; *q; ++q) {
        if (*q == ' ') {
            ++nField;
            if (nField == 14)
                ut = std::strtoul(q + 1, nullptr, 10);
            else if (nField == 15)
                st = std::strtoul(q + 1, nullptr, 10);
        }
    }
    return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

long RssOf(pid_t pid)
{
    char szPath[64];
    std::snprintf(szPath, sizeof(szPath), "/proc/%d/status", int(pid));
    FILE *f = std::fopen(szPath, "r");
    if (!f)
        return 0;
    char line[256];
    long n = 0;
    while (std::fgets(line, sizeof(line), f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            n = std::atol(line + 6);
    std::fclose(f);
    return n;
}

struct FollowResult {
    double dStart = NAN;     // until the catch-up was all printed
    double dIdleCpu = NAN;   // share of a core while nothing is written
    long nRssKiB = 0;
    bool bOk = false;
};

// zqlog-cat --follow: the time until it has printed nExpect bytes, then its
// CPU time over dIdle seconds of a tree nobody writes.
FollowResult Follow(const std::vector<std::string> &args, long long nExpect, double dIdle)
{
    FollowResult fr;
    int fds[2];
    if (::pipe(fds) != 0)
        return fr;
    const double t0 = NowS();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char *> argv;
        for (const std::string &s : args)
            argv.push_back(const_cast<char *>(s.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    long long nGot = 0;
    static char buf[1 << 16];
    while (nGot < nExpect) {
        const ssize_t n = ::read(fds[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        nGot += n;
    }
    fr.dStart = NowS() - t0;
    fr.bOk = nGot == nExpect;
    // Idle: a little to settle (its first look at the whole tree), then
    // measured.
    const int fl = ::fcntl(fds[0], F_GETFL);
    ::fcntl(fds[0], F_SETFL, fl | O_NONBLOCK);
    ::usleep(1500000);
    while (::read(fds[0], buf, sizeof(buf)) > 0) {
    }
    const double c0 = CpuOf(pid), w0 = NowS();
    ::usleep(useconds_t(dIdle * 1e6));
    const double c1 = CpuOf(pid), w1 = NowS();
    fr.dIdleCpu = (c1 - c0) / (w1 - w0);
    fr.nRssKiB = RssOf(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    return fr;
}

// The environment without TZ, as a service runs.
std::vector<char *> EnvWithoutTz()
{
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "TZ=", 3) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

struct Target {
    std::string strName;
    double dValue;
    std::string strOp; // "<=" or "<"
    double dLimit;
};

} // namespace

int main(int argc, char **argv)
{
    bool bSmoke = false, bStrict = false, bKeep = false;
    long nMb = 560;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") bSmoke = true;
        else if (a == "--strict") bStrict = true;
        else if (a == "--keep") bKeep = true;
        else if (a == "--mb" && i + 1 < argc) nMb = std::atol(argv[++i]);
        else {
            std::fprintf(stderr, "usage: zqlcat_bench [--smoke] [--strict] [--mb N] [--keep]\n");
            return 2;
        }
    }
    if (bSmoke)
        nMb = 12;
    const std::string strCat = ZQLOG_CAT_PATH;
    char szTmp[] = "/tmp/zqlcat_bench_XXXXXX";
    if (!::mkdtemp(szTmp)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string W = szTmp;
    const std::string strSink = W + "/sink";
    const int nRuns = bSmoke ? 1 : 5;

    // The large tree: 6 days of 5 channels, each a backup and a day file;
    // the small one the same with a tenth of the bytes; the wide one a
    // year of 30 small channels.
    std::fprintf(stderr, "zqlcat_bench: making the trees in %s\n", W.c_str());
    Tree big, small, wide;
    const long long nPer = (long long)nMb * 1000000 / 30;
    if (!MakeTree(W + "/big", 6, 5, nPer, &big) || !MakeTree(W + "/small", 6, 5, nPer / 10, &small)
        || !MakeTree(W + "/wide", bSmoke ? 30 : 365, 30, 1500, &wide)) {
        std::fprintf(stderr, "zqlcat_bench: cannot make the trees\n");
        return 1;
    }
    // Into the page cache, for every command alike.
    std::vector<std::string> catArgs{"/bin/sh", "-c", "cat \"$@\" >/dev/null", "sh"};
    for (const Tree *t : {&big, &small, &wide}) {
        std::vector<std::string> a = catArgs;
        a.insert(a.end(), t->files.begin(), t->files.end());
        RunTo(a, strSink, nullptr);
    }

    std::vector<std::string> floorArgs{"/bin/sh", "-c", "cat \"$@\" | grep -v =====", "sh"};
    floorArgs.insert(floorArgs.end(), big.files.begin(), big.files.end());
    std::vector<char *> noTz = EnvWithoutTz();
    char **env = noTz.data();
    Command cFloor{floorArgs, nullptr, {}}, cPlain{{strCat, "--all-channels", big.strDir}, env, {}},
        cGrep{{strCat, "--all-channels", "--grep", "timeout|refused", big.strDir}, env, {}},
        cJson{{strCat, "--all-channels", "--json", big.strDir}, env, {}},
        cLastBig{{strCat, "--all-channels", "-n", "10", big.strDir}, env, {}},
        cLastSmall{{strCat, "--all-channels", "-n", "10", small.strDir}, env, {}},
        cPlainSmall{{strCat, "--all-channels", small.strDir}, env, {}},
        cJsonSmall{{strCat, "--all-channels", "--json", small.strDir}, env, {}},
        cWide{{strCat, "--all-channels", wide.strDir}, env, {}};
    Timed(nRuns, {&cFloor, &cPlain, &cGrep, &cJson}, strSink);
    Timed(nRuns, {&cLastBig, &cLastSmall}, strSink);
    Timed(1, {&cPlainSmall, &cJsonSmall}, strSink);
    Timed(nRuns, {&cWide}, strSink);
    const Result &rFloor = cFloor.r, &rPlain = cPlain.r, &rGrep = cGrep.r, &rJson = cJson.r, &rLastBig = cLastBig.r,
                 &rLastSmall = cLastSmall.r, &rPlainSmall = cPlainSmall.r, &rJsonSmall = cJsonSmall.r, &rWide = cWide.r;
    const long long nFloorBytes = cFloor.nOutBytes, nPlainBytes = cPlain.nOutBytes, nGrepBytes = cGrep.nOutBytes,
                    nJsonBytes = cJson.nOutBytes, nWideBytes = cWide.nOutBytes;
    const FollowResult rFollow = Follow({strCat, "--follow", "--all-channels", wide.strDir}, nWideBytes, bSmoke ? 2.0 : 10.0);

    bool bAllOk = rFloor.bOk && rPlain.bOk && rGrep.bOk && rJson.bOk && rLastBig.bOk && rLastSmall.bOk
                  && rPlainSmall.bOk && rJsonSmall.bOk && rWide.bOk && rFollow.bOk;

    char szNow[64];
    const time_t now = time(nullptr);
    strftime(szNow, sizeof(szNow), "%Y-%m-%d %H:%M %Z", localtime(&now));
    const double dMiB = double(big.nBytes) / 1048576.0;
    std::printf("zqlog-cat benchmark%s\n", bSmoke ? " (smoke run: figures only indicative)" : "");
    std::printf("%s; %ld processors; fastest of %d runs in turn, output to a file; TZ unset\n", szNow,
                sysconf(_SC_NPROCESSORS_ONLN), nRuns);
    std::printf("large tree: %.0f MiB, %zu files, %ld records; small: %.0f MiB, %zu files; wide: %zu files, %ld records\n\n",
                dMiB, big.files.size(), big.nRecords, double(small.nBytes) / 1048576.0, small.files.size(),
                wide.files.size(), wide.nRecords);
    std::printf("%-48s %10s %10s %10s\n", "command (large tree unless noted)", "s", "MiB/s", "peak KiB");
    std::printf("%s\n", std::string(82, '-').c_str());
    auto row = [&](const char *szLabel, const Result &r, double dBytes) {
        std::printf("%-48s %10.3f %10.0f %10ld\n", szLabel, r.dSeconds, dBytes / 1048576.0 / r.dSeconds, r.nMaxRssKiB);
    };
    row("floor: cat FILES | grep -v =====", rFloor, double(big.nBytes));
    row("zqlog-cat --all-channels", rPlain, double(big.nBytes));
    row("zqlog-cat --all-channels --grep 'timeout|refused'", rGrep, double(big.nBytes));
    row("zqlog-cat --all-channels --json", rJson, double(big.nBytes));
    row("zqlog-cat --all-channels -n 10", rLastBig, double(big.nBytes));
    row("zqlog-cat --all-channels -n 10, small tree", rLastSmall, double(small.nBytes));
    row("zqlog-cat --all-channels, small tree", rPlainSmall, double(small.nBytes));
    row("zqlog-cat --all-channels --json, small tree", rJsonSmall, double(small.nBytes));
    row("zqlog-cat --all-channels, wide tree", rWide, double(wide.nBytes));
    std::printf("%-48s %10.3f %10s %10ld\n", "zqlog-cat --follow --all-channels, wide: start", rFollow.dStart, "-",
                rFollow.nRssKiB);
    std::printf("%-48s %10.4f %10s %10s\n", "  then idle: CPU share of one core", rFollow.dIdleCpu, "-", "-");
    std::printf("\noutput: plain %lld bytes (cat | grep -v %lld), --grep %lld, --json %lld; wide tree %lld\n",
                nPlainBytes, nFloorBytes, nGrepBytes, nJsonBytes, nWideBytes);

    const std::vector<Target> targets = {
        {"plain / cat FILES | grep -v =====", rPlain.dSeconds / rFloor.dSeconds, "<=", 2.0},
        {"--grep / plain", rGrep.dSeconds / rPlain.dSeconds, "<=", 1.2},
        {"--json (TZ unset) / plain", rJson.dSeconds / rPlain.dSeconds, "<=", 2.0},
        {"-n 10: large tree / small tree", rLastBig.dSeconds / rLastSmall.dSeconds, "<=", 2.0},
        {"peak memory, plain: large - small tree (MiB)", double(rPlain.nMaxRssKiB - rPlainSmall.nMaxRssKiB) / 1024.0, "<=", 8.0},
        {"peak memory, --json: large - small tree (MiB)", double(rJson.nMaxRssKiB - rJsonSmall.nMaxRssKiB) / 1024.0, "<=", 8.0},
        {"--follow start / plain read, wide tree", rFollow.dStart / rWide.dSeconds, "<=", 2.0},
        {"--follow idle, wide tree (% of a core)", rFollow.dIdleCpu * 100.0, "<", 2.0},
    };
    int nPass = 0, nMiss = 0;
    std::printf("\nTargets\n");
    for (const Target &t : targets) {
        const bool bPass = t.strOp == "<" ? t.dValue < t.dLimit : t.dValue <= t.dLimit;
        (bPass ? nPass : nMiss)++;
        std::printf("  %-52s %8.3f  %s %.2f  %s\n", t.strName.c_str(), t.dValue, t.strOp.c_str(), t.dLimit,
                    bPass ? "PASS" : "MISS");
    }
    std::printf("\n%s; targets: %d passed, %d missed\n", bAllOk ? "every command ran" : "A COMMAND FAILED", nPass, nMiss);
    if (!bKeep)
        std::system(("rm -rf '" + W + "'").c_str());
    else
        std::printf("trees kept in %s\n", W.c_str());
    if (!bAllOk)
        return 1;
    return bStrict && nMiss ? 1 : 0;
}
