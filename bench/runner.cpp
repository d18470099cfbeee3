// runner.cpp -- zql_bench, the runner: the cost of one record, side by side
// with its floors and with a peer library, in one run.
//
//   zql_bench [--smoke] [--no-callgrind] [--strict]
//       runs every row and prints the table; --smoke runs each row briefly
//       (figures are then only indicative), --strict exits 1 on a MISS.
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
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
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

} // namespace

int main(int argc, char **argv)
{
    bool bSmoke = false, bCallgrind = true, bStrict = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") bSmoke = true;
        else if (a == "--no-callgrind") bCallgrind = false;
        else if (a == "--strict") bStrict = true;
        else {
            std::fprintf(stderr, "usage: zql_bench [--smoke] [--no-callgrind] [--strict]\n");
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
}
