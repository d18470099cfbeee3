// runner.cpp -- zql_bench, the runner: the cost of one record, side by side
// with its floors and with a peer library, in one run.
//
//   zql_bench [--smoke] [--no-callgrind] [--strict]
//       runs every row and prints the table; --smoke runs each row briefly
//       (figures are then only indicative), --strict exits 1 on a MISS.
//   zql_bench --row NAME [--n N] [--cg]
//       runs one row as the table does (N records, or the row's own count)
//       and prints its "key value" lines; --cg runs it under callgrind and
//       adds its instructions per record (ir).
//
// The library takes its log root from the executable's folder when it is
// loaded. So that every row starts from an empty application folder, the
// runner (which does not load the library) copies the row program
// (zql_bench_rows, beside it) into a fresh temporary folder per row and runs
// the copy as a child process.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sched.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_strRows; // the row program

std::string ExePath()
{
    char sz[4096];
    const ssize_t n = ::readlink("/proc/self/exe", sz, sizeof(sz) - 1);
    if (n <= 0)
        return std::string();
    sz[n] = '\0';
    return sz;
}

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
    const std::string strCopy = "cp '" + g_strRows + "' '" + strExe + "'";
    if (std::system(strCopy.c_str()) != 0)
        return false;
    if (strRow.size() > 4 && strRow.compare(strRow.size() - 4, 4, "_ini") == 0) {
        // The rows "..._ini" run as installations do, with a Debug.ini
        // beside the host, saved an hour before (the library trusts the
        // stamp of a file that old at once).
        const std::string strIni = strDir + "/Debug.ini";
        std::ofstream(strIni, std::ios::binary)
            << "[system]\r\nDebug=0\r\nLogSaveDay=30\r\nServerLog=0\r\nMergeDebugLog=1\r\nLocalIP=192.168.1.10\r\n";
        const struct timeval tv[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        if (::utimes(strIni.c_str(), tv) != 0)
            return false;
    }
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
        // Qt's default message handler as it comes, whatever this shell set.
        ::unsetenv("QT_MESSAGE_PATTERN");
        ::unsetenv("QT_LOGGING_RULES");
        ::unsetenv("QT_LOGGING_CONF");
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
        // The tail only: a row under Qt's default handler fills its stderr.
        std::string strTail = ReadFile(strErr);
        if (strTail.size() > 4000)
            strTail = "...\n" + strTail.substr(strTail.size() - 4000);
        std::fprintf(stderr, "zql_bench: row %s%s failed (status %d)\n%s", strRow.c_str(),
                     bCallgrind ? " (callgrind)" : "", status, strTail.c_str());
    }
    std::system(("rm -rf '" + strDir + "'").c_str());
    return bOk;
}

// How a row's processes are reduced to one: other load on the machine only
// ever adds time, so rows timed per record keep their fastest process; the
// sweep, at the mercy of the disk's other work, keeps the process of the
// middle ratio to rm -rf.
enum Pick { Fastest, MiddleRatio };

struct Row {
    const char *szId;
    const char *szLabel;
    long nFull, nSmoke;
    int nRuns;          // processes in a full run (one in a smoke run)
    bool bCallgrind;    // also take an instruction count
    const char *szPair; // what the paired batches (pair_ns) ran, or null
    bool bThroughput;   // the pair is one thread: show the throughput gained
    const char *szRef;  // a separate row to compare with, or null
    Pick pick;
    Values v;           // measured
    bool bOk;
};

std::string Fmt(double d, const char *szFmt = "%.0f")
{
    if (std::isnan(d))
        return "-";
    char sz[64];
    std::snprintf(sz, sizeof(sz), szFmt, d);
    return sz;
}

// The machine, for the table's head: processors this process may use (as
// nproc counts them) and the CPU model.
int Processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return CPU_COUNT(&set);
    return int(sysconf(_SC_NPROCESSORS_ONLN));
}

std::string CpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 10, "model name") == 0 && line.find(':') != std::string::npos) {
            const size_t i = line.find_first_not_of(" \t", line.find(':') + 1);
            return i == std::string::npos ? std::string("unknown") : line.substr(i);
        }
    }
    return "unknown";
}

std::string Now()
{
    const time_t t = time(nullptr);
    struct tm tmLocal;
    localtime_r(&t, &tmLocal);
    char sz[64];
    strftime(sz, sizeof(sz), "%Y-%m-%d %H:%M %Z", &tmLocal);
    return sz;
}

} // namespace

int main(int argc, char **argv)
{
    bool bSmoke = false, bCallgrind = true, bStrict = false, bCg = false;
    std::string strRow;
    long nRow = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") bSmoke = true;
        else if (a == "--no-callgrind") bCallgrind = false;
        else if (a == "--strict") bStrict = true;
        else if (a == "--row" && i + 1 < argc) strRow = argv[++i];
        else if (a == "--n" && i + 1 < argc) nRow = std::atol(argv[++i]);
        else if (a == "--cg") bCg = true;
        else {
            std::fprintf(stderr, "usage: zql_bench [--smoke] [--no-callgrind] [--strict]\n"
                                 "       zql_bench --row NAME [--n N] [--cg]\n");
            return 2;
        }
    }
    if (std::getenv("ZQL_BENCH_SMOKE"))
        bSmoke = true;

    const std::string strExe = ExePath();
    g_strRows = strExe.substr(0, strExe.rfind('/')) + "/zql_bench_rows";
    if (bCallgrind && !HaveValgrind()) {
        std::fprintf(stderr, "zql_bench: valgrind not found, no instruction counts\n");
        bCallgrind = false;
    }

    // id, label, n full, n smoke, processes, callgrind, paired with,
    // throughput, against, pick
    std::vector<Row> ayRow = {
        {"floor_a", "floor A: clock + stamp + write(2)", 150000, 1500, 3, true, nullptr, false, nullptr, Fastest, {}, false},
        {"frames", "floor A, write 5 frames deeper", 150000, 1500, 3, false, "floor A", false, nullptr, Fastest, {}, false},
        {"writelog", "WriteLog, 1 thread, 1 channel", 150000, 1500, 3, true, "floor A", false, nullptr, Fastest, {}, false},
        {"writelog_ini", "WriteLog, the same, Debug.ini present", 150000, 1500, 3, true, "floor A", false, nullptr, Fastest, {}, false},
        {"spdlog", "peer: spdlog file sink, flush each", 150000, 1500, 3, true, "floor A", false, nullptr, Fastest, {}, false},
        {"threads4x1", "WriteLog, 4 threads x 1 channel", 200000, 2000, 3, false, "1 thread", true, nullptr, Fastest, {}, false},
        {"threads4x4", "WriteLog, 4 threads x 4 channels", 200000, 2000, 3, false, "1 thread", true, nullptr, Fastest, {}, false},
        {"floor_threads4", "floor A, 4 threads x 4 files, spin lock", 200000, 2000, 3, false, "1 thread", true, nullptr, Fastest, {}, false},
        {"pingpong", "cache line round trip (median of pairs)", 100000, 1000, 1, false, nullptr, false, nullptr, Fastest, {}, false},
        {"chan1", "WriteLog, 1 channel", 100000, 1000, 3, true, nullptr, false, "floor_a", Fastest, {}, false},
        {"chan100", "WriteLog, 100 channels (last)", 100000, 1000, 3, true, nullptr, false, "chan1", Fastest, {}, false},
        {"chan1000", "WriteLog, 1000 channels (last)", 100000, 1000, 3, true, nullptr, false, "chan1", Fastest, {}, false},
        {"floor_b", "floor B: open+fstat+write+close", 100000, 1000, 3, true, nullptr, false, nullptr, Fastest, {}, false},
        {"floor_c", "floor C: qDebug+open+write+close", 100000, 1000, 3, true, nullptr, false, nullptr, Fastest, {}, false},
        {"writefilelog", "WriteFileLog, quiet host handler", 100000, 1000, 3, true, "floor C", false, nullptr, Fastest, {}, false},
        {"writefilelog_qt", "WriteFileLog, Qt's handler to a file", 100000, 1000, 3, true, "floor C", false, nullptr, Fastest, {}, false},
        {"rollover", "longest WriteLog across roll-over", 5, 3, 1, false, nullptr, false, nullptr, Fastest, {}, false},
        {"sweep", "retention sweep", 1000, 50, 3, false, nullptr, false, nullptr, MiddleRatio, {}, false},
        {"rss", "resident memory (KiB)", 1000000, 20000, 1, false, nullptr, false, nullptr, Fastest, {}, false},
    };

    if (!strRow.empty()) {
        // One row by hand, in a fresh folder like the others.
        if (nRow <= 0) {
            nRow = 1000;
            for (const Row &r : ayRow)
                if (strRow == r.szId)
                    nRow = bSmoke ? r.nSmoke : r.nFull;
        }
        Values v;
        const bool bOk = RunChild(strRow, nRow, bCg, v);
        for (const auto &kv : v)
            std::printf("%s %.3f\n", kv.first.c_str(), kv.second);
        return bOk ? 0 : 1;
    }

    int nFailed = 0;
    for (Row &r : ayRow) {
        const long n = bSmoke ? r.nSmoke : r.nFull;
        const int nRuns = bSmoke ? 1 : r.nRuns;
        r.bOk = true;
        std::vector<Values> ayRun;
        for (int k = 0; k < nRuns && r.bOk; ++k) {
            Values v;
            r.bOk = RunChild(r.szId, n, false, v);
            if (r.bOk)
                ayRun.push_back(v);
        }
        if (r.bOk && r.pick == MiddleRatio) {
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
    auto count = [&](const char *szId) {
        for (const Row &r : ayRow)
            if (std::strcmp(r.szId, szId) == 0)
                return Fmt(double(bSmoke ? r.nSmoke : r.nFull));
        return std::string("?");
    };

    std::printf("\nZarnQLog benchmark%s\n", bSmoke ? " -- SMOKE RUN, figures indicative only" : "");
    std::printf("%s; %d processors (nproc); CPU: %s\n", Now().c_str(), Processors(), CpuModel().c_str());
    std::printf("ns per record unless noted; Ir = user-space instructions per record (callgrind, measured loop)\n\n");
    std::printf("%-40s %12s %8s   %s\n", "row", "ns", "Ir", "against");
    std::printf("%s\n", std::string(100, '-').c_str());
    for (const Row &r : ayRow) {
        const double ns = get(r.szId);
        const double nsPair = get(r.szId, "pair_ns");
        std::string strLabel = r.szLabel, strNote = "-";
        if (r.szPair && r.bThroughput) {
            strNote = "throughput " + Fmt(nsPair / ns, "%.2f") + " x " + r.szPair + " paired (" + Fmt(nsPair) + " ns)";
        } else if (r.szPair) {
            strNote = Fmt(ns / nsPair, "%.2f") + " x " + r.szPair + " paired (" + Fmt(nsPair) + " ns)";
        } else if (r.szRef) {
            strNote = Fmt(ns / get(r.szRef), "%.2f") + " x " + r.szRef;
        } else if (std::strcmp(r.szId, "rollover") == 0) {
            strNote = "median of " + count("rollover") + " roll-overs' longest; longest of all " +
                      Fmt(get("rollover", "max_ns")) + " ns";
        } else if (std::strcmp(r.szId, "sweep") == 0) {
            strLabel += ", " + count("sweep") + " x 10 files";
            strNote = Fmt(ns / get("sweep", "rm_ns"), "%.2f") + " x rm -rf (" + Fmt(get("sweep", "rm_ns")) +
                      " ns, before and after)";
        } else if (std::strcmp(r.szId, "rss") == 0) {
            std::printf("%-40s %12s %8s   %s\n", strLabel.c_str(), Fmt(get("rss", "rss_total_kib")).c_str(), "-",
                        ("after " + count("rss") + " records; after 10000: " + Fmt(get("rss", "rss_first_kib")) +
                         " KiB").c_str());
            continue;
        }
        std::printf("%-40s %12s %8s   %s\n", strLabel.c_str(), Fmt(ns).c_str(), Fmt(get(r.szId, "ir")).c_str(),
                    strNote.c_str());
    }

    // Targets. Every ratio to a floor or to one thread comes from one
    // process, batch by batch in turn; the separate rows above are for
    // orientation. Instruction counts are not taken with --no-callgrind:
    // their target is then not measured rather than missed.
    std::printf("\nTargets\n");
    int nMiss = 0, nPass = 0, nSkip = 0;
    auto target = [&](const std::string &strName, double value, const char *szLimit, bool bPass) {
        const char *szResult = std::isnan(value) ? "MISS (no value)" : bPass ? "PASS" : "MISS";
        ++(bPass ? nPass : nMiss);
        std::printf("  %-62s %8s  %-8s %s\n", strName.c_str(), Fmt(value, "%.3f").c_str(), szLimit, szResult);
    };
    auto info = [&](const std::string &strName, double value, const char *szWhy) {
        std::printf("  %-62s %8s  (%s)\n", strName.c_str(), Fmt(value, "%.3f").c_str(), szWhy);
    };
    auto notTaken = [&](const std::string &strName, const char *szLimit) {
        ++nSkip;
        std::printf("  %-62s %8s  %-8s %s\n", strName.c_str(), "-", szLimit, "not measured (no callgrind)");
    };

    const double rA = get("writelog") / get("writelog", "pair_ns");
    target("WriteLog 1 thread / floor A (paired)", rA, "<= 1.00", rA <= 1.0);
    const double rP = rA / (get("spdlog") / get("spdlog", "pair_ns"));
    target("WriteLog / peer (each over its paired floor A)", rP, "< 1.00", rP < 1.0);
    // Installations have a Debug.ini, looked at every 101st record.
    const double rI = (get("writelog_ini") / get("writelog_ini", "pair_ns")) / rA;
    target("WriteLog, Debug.ini present / absent (each over floor A)", rI, "<= 1.02", rI <= 1.02);
    if (bCallgrind)
        info("WriteLog, Debug.ini present / absent (Ir)", get("writelog_ini", "ir") / get("writelog", "ir"),
             "for information: user space only");
    const double rIr = get("writelog", "ir") / get("spdlog", "ir");
    if (bCallgrind)
        target("WriteLog Ir / peer Ir", rIr, "< 1.00", rIr < 1.0);
    else
        notTaken("WriteLog Ir / peer Ir", "< 1.00");

    const double rT1 = get("threads4x1", "pair_ns") / get("threads4x1");
    target("4 threads x 1 channel: throughput / 1 thread (paired)", rT1, ">= 1.20", rT1 >= 1.2);
    const double rT4 = get("threads4x4", "pair_ns") / get("threads4x4");
    target("4 threads x 4 channels: throughput / 1 thread (paired)", rT4, ">= 1.00", rT4 >= 1.0);
    info("4 threads x 1 channel: throughput / 1-thread row", get("writelog") / get("threads4x1"),
         "for information: separate processes");
    info("4 threads x 4 channels: throughput / 1-thread row", get("writelog") / get("threads4x4"),
         "for information: separate processes");
    info("floor A, 4 threads: throughput / 1 thread (paired)",
         get("floor_threads4", "pair_ns") / get("floor_threads4"), "for information: the system's own bound");
    info("a frame returned through after write(2) (ns)", (get("frames") - get("frames", "pair_ns")) / 5,
         "for information: why WriteLog's write returns straight into it");
    info("cache line round trip, fastest pair of processors (ns)", get("pingpong", "min_ns"),
         "for information: what a hand-over between threads costs");
    info("cache line round trip, slowest pair of processors (ns)", get("pingpong", "max_ns"),
         "for information");

    // Seconds of two processes differ by more than the 10% allowed on a
    // busy machine: instruction counts decide when they were taken.
    const bool bIr = !std::isnan(get("chan1000", "ir")) && !std::isnan(get("chan1", "ir"));
    const double rC = bIr ? get("chan1000", "ir") / get("chan1", "ir") : get("chan1000") / get("chan1");
    target(std::string("1000 channels / 1 channel (") + (bIr ? "Ir" : "ns") + ")", rC, "<= 1.10", rC <= 1.1);
    if (bIr)
        info("1000 channels / 1 channel (ns)", get("chan1000") / get("chan1"), "for information: seconds");

    const double msRoll = get("rollover") / 1e6;
    target("longest call across a roll-over (ms)", msRoll, "< 1.00", msRoll < 1.0);
    const double mRss = get("rss", "rss_delta_kib") / 1024.0;
    target("RSS growth 10000 -> " + count("rss") + " records (MiB)", mRss, "<= 1.00", mRss <= 1.0);
    const double rS = get("sweep") / get("sweep", "rm_ns");
    target("sweep / rm -rf", rS, "<= 1.50", rS <= 1.5);

    const double rF = get("writefilelog") / get("writefilelog", "pair_ns");
    target("WriteFileLog / floor C, quiet host handler (paired)", rF, "<= 1.30", rF <= 1.3);
    const double rFq = get("writefilelog_qt") / get("writefilelog_qt", "pair_ns");
    target("WriteFileLog / floor C, Qt's default handler (paired)", rFq, "<= 1.30", rFq <= 1.3);
    info("WriteFileLog, quiet host handler / floor B row", get("writefilelog") / get("floor_b"),
         "for information: separate processes, no message");

    std::printf("\n%d row(s) failed to run; targets: %d passed, %d missed", nFailed, nPass, nMiss);
    if (nSkip)
        std::printf(", %d not measured", nSkip);
    std::printf("\n");
    if (nFailed)
        return 1;
    return (bStrict && nMiss) ? 1 : 0;
}
