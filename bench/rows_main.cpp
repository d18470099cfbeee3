// rows_main.cpp -- zql_bench_rows, the row program: runs one row in the
// folder of its executable and prints "key value" lines.
//
//   zql_bench_rows --row NAME [--n N] [--cg]
//       --cg brackets the measured loop for callgrind.
//
// The library fixes its log root at load from the executable's folder, so
// the runner (zql_bench) copies this program into a fresh folder per row;
// run by hand, it logs beside itself.
#include "rows.h"
#include "utils.h"

#include <QtGlobal>

#include <map>

namespace {

using namespace zqlbench;

// Children drop the library's debug messages, as a quiet host would.
void DiscardMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

const std::map<std::string, std::function<int(long)>> &Rows()
{
    static const std::map<std::string, std::function<int(long)>> rows = {
        {"floor_a", [](long n) { return RowFloorA(n); }},
        {"writelog", [](long n) { return RowWriteLog(n, 1, true); }},
        {"threads4x1", [](long n) { return RowThreads(n, 4, 1); }},
        {"threads4x4", [](long n) { return RowThreads(n, 4, 4); }},
        {"floor_threads4", [](long n) { return RowFloorThreads(n, 4); }},
        {"chan1", [](long n) { return RowWriteLog(n, 1, false); }},
        {"chan100", [](long n) { return RowWriteLog(n, 100, false); }},
        {"chan1000", [](long n) { return RowWriteLog(n, 1000, false); }},
        {"spdlog", [](long n) { return RowPeer(n); }},
        {"floor_b", [](long n) { return RowFloorB(n); }},
        {"writefilelog", [](long n) { return RowWriteFileLog(n); }},
        {"rollover", [](long n) { return RowRollOver(int(n)); }},
        {"sweep", [](long n) { return RowSweep(int(n)); }},
        {"rss", [](long n) { return RowRss(10000, n); }},
    };
    return rows;
}

std::string ExeDir()
{
    char sz[4096];
    const ssize_t n = ::readlink("/proc/self/exe", sz, sizeof(sz) - 1);
    if (n <= 0)
        return std::string();
    const std::string strExe(sz, size_t(n));
    return strExe.substr(0, strExe.rfind('/'));
}

} // namespace

int main(int argc, char **argv)
{
    std::string strRow;
    long n = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cg") {
            g_bCallgrind = true;
        } else if (a == "--row" && i + 1 < argc) {
            strRow = argv[++i];
        } else if (a == "--n" && i + 1 < argc) {
            n = std::atol(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: zql_bench_rows --row NAME [--n N] [--cg]\n");
            return 2;
        }
    }
    const auto it = Rows().find(strRow);
    if (it == Rows().end()) {
        std::fprintf(stderr, "zql_bench_rows: unknown row '%s'; rows:", strRow.c_str());
        for (const auto &row : Rows())
            std::fprintf(stderr, " %s", row.first.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    if (n <= 0) {
        std::fprintf(stderr, "zql_bench_rows: --n N, N > 0, is needed\n");
        return 2;
    }
    g_strExeDir = ExeDir();
    qInstallMessageHandler(DiscardMessages);
    return it->second(n);
}
