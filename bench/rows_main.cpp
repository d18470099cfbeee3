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

// Rows drop the library's debug messages with a handler that discards
// them, as a quiet host would, unless they run under Qt's default handler.
void DiscardMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

struct RowEntry {
    std::function<int(long)> fn;
    bool bQtHandler; // Qt's default message handler, to the child's stderr
};

const std::map<std::string, RowEntry> &Rows()
{
    static const std::map<std::string, RowEntry> rows = {
        {"floor_a", {[](long n) { return RowFloorA(n); }, false}},
        {"frames", {[](long n) { return RowFrames(n); }, false}},
        {"writelog", {[](long n) { return RowWriteLog(n, 1, true); }, false}},
        // The runner puts a Debug.ini beside this one (see RunChild).
        {"writelog_ini", {[](long n) { return RowWriteLog(n, 1, true); }, false}},
        {"spdlog", {[](long n) { return RowPeer(n); }, false}},
        {"threads4x1", {[](long n) { return RowThreads(n, 4, 1); }, false}},
        {"threads4x4", {[](long n) { return RowThreads(n, 4, 4); }, false}},
        {"floor_threads4", {[](long n) { return RowFloorThreads(n, 4); }, false}},
        {"pingpong", {[](long n) { return RowPingPong(n); }, false}},
        {"chan1", {[](long n) { return RowWriteLog(n, 1, false); }, false}},
        {"chan100", {[](long n) { return RowWriteLog(n, 100, false); }, false}},
        {"chan1000", {[](long n) { return RowWriteLog(n, 1000, false); }, false}},
        {"floor_b", {[](long n) { return RowFloorB(n); }, false}},
        {"floor_c", {[](long n) { return RowFloorC(n); }, false}},
        {"writefilelog", {[](long n) { return RowWriteFileLog(n); }, false}},
        {"writefilelog_qt", {[](long n) { return RowWriteFileLog(n); }, true}},
        {"rollover", {[](long n) { return RowRollOver(int(n)); }, false}},
        {"sweep", {[](long n) { return RowSweep(int(n)); }, false}},
        {"rss", {[](long n) { return RowRss(10000, n); }, false}},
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
    if (!it->second.bQtHandler)
        qInstallMessageHandler(DiscardMessages);
    return it->second.fn(n);
}
