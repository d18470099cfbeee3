// fuzz_exports -- drives the six functions with random bytes: names, texts,
// record types, buffer sizes and null pointers. Besides the sanitizers it
// checks results against their defined values, and for channels of the
// normal variant that the record line really ends the day file.
#include "fuzz_common.h"
#include "zarnqlog_api.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDate>
#include <QHash>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

QString g_strAppDir;
QHash<QString, int> g_hashVariant; // first registration wins, as in the library
long g_nRuns = 0;

const char *const kNames[] = {"Main", "%1", "a b", "\xe6\x97\xa5\xe5\xbf\x97", "..", "",
                              "x%2y", "\xff\xfe"};

// Names stay inside the Log folder: no "/" (paths outside the scratch
// folder are not the fuzzer's business), and at most 24 bytes.
std::string Name(FuzzedDataProvider &fdp)
{
    if (fdp.ConsumeBool() || g_hashVariant.size() > 200)
        return kNames[fdp.ConsumeIntegralInRange<size_t>(0, sizeof(kNames) / sizeof(*kNames) - 1)];
    std::string s = fdp.ConsumeRandomLengthString(24);
    for (char &c : s)
        if (c == '/')
            c = '_';
    return s;
}

QString Prefix(int nType)
{
    switch (nType) {
    case 1: return QStringLiteral(" ~调试：");
    case 2: return QStringLiteral(" ×错误：");
    case 4: return QStringLiteral(" √操作：");
    case 5: return QStringLiteral(" *按键：");
    case 6: return QStringLiteral(" +普通：");
    default: return QStringLiteral("  ");
    }
}

bool EndsWith(const QString &strPath, const QByteArray &tail)
{
    QFile f(strPath);
    if (!f.open(QIODevice::ReadOnly) || f.size() < tail.size())
        return false;
    f.seek(f.size() - tail.size());
    return f.read(tail.size()) == tail;
}

// Keeps the scratch folder small: everything the library wrote goes, also
// files it holds open (it notices and opens them anew).
void Sweep()
{
    QDir log(g_strAppDir + QStringLiteral("/Log"));
    for (const QFileInfo &fi : log.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (fi.isDir())
            QDir(fi.filePath()).removeRecursively();
        else
            QFile::remove(fi.filePath());
    }
    QDir(g_strAppDir + QStringLiteral("/wf")).removeRecursively();
    QDir().mkdir(g_strAppDir + QStringLiteral("/wf"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzMessages);
    FuzzRequireScratchFolder();
    g_strAppDir = FuzzAppDir();
    QDir().mkdir(g_strAppDir + QStringLiteral("/wf"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (++g_nRuns % 512 == 0)
        Sweep();
    FuzzedDataProvider fdp(data, size);
    while (fdp.remaining_bytes() > 0) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: {
            const std::string n = Name(fdp);
            ZQL_CHECK(Initial(n.c_str()) == 1);
            const QString s = QString::fromUtf8(n.c_str());
            if (!g_hashVariant.contains(s))
                g_hashVariant.insert(s, 0); // no Debug.ini: the normal variant
            break;
        }
        case 1: {
            const std::string n = Name(fdp);
            const int nServer = fdp.ConsumeIntegral<int>();
            ZQL_CHECK(InitialEx(n.c_str(), nServer) == 1);
            const QString s = QString::fromUtf8(n.c_str());
            if (!g_hashVariant.contains(s))
                g_hashVariant.insert(s, nServer);
            break;
        }
        case 2: {
            const std::string n = Name(fdp);
            const int nType = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int>(-1, 8)
                                                : fdp.ConsumeIntegral<int>();
            const std::string text = fdp.ConsumeRandomLengthString(4096);
            const QString strDay = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
            const int rc = WriteLog(n.c_str(), nType, text.c_str());
            ZQL_CHECK(rc == 1); // every path here can be opened and written
            const QString s = QString::fromUtf8(n.c_str());
            // Debug records are dropped (no Debug.ini); others end the file.
            if (nType != 1 && g_hashVariant.value(s, -1) == 0
                && strDay == QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))) {
                const QString strPath = g_strAppDir + QStringLiteral("/Log/") + strDay
                    + QLatin1Char('/') + s + QStringLiteral("_Log.log");
                const QByteArray tail = (Prefix(nType) + QString::fromUtf8(text.c_str())).toUtf8() + '\n';
                ZQL_CHECK(EndsWith(strPath, tail));
            }
            break;
        }
        case 3: {
            std::string n = fdp.ConsumeRandomLengthString(24);
            for (char &c : n)
                if (c == '/')
                    c = '_';
            const std::string text = fdp.ConsumeRandomLengthString(4096);
            const QString strPath = g_strAppDir + QStringLiteral("/wf/f") + QString::fromUtf8(n.c_str());
            const QByteArray path = strPath.toUtf8();
            const int rc = WriteFileLog(path.constData(), text.c_str());
            ZQL_CHECK(rc == 1);
            ZQL_CHECK(EndsWith(strPath, "  " + QString::fromUtf8(text.c_str()).toUtf8() + '\n'));
            break;
        }
        case 4:
            (void)GetDebug();
            break;
        case 5: {
            const int nSize = fdp.ConsumeIntegral<int>();
            const bool bNull = fdp.ConsumeBool();
            std::vector<char> buf(64, char(0x5A));
            // Never more than the buffer we have, unless the pointer is null.
            const int nPass = bNull ? nSize : (nSize > 64 ? 64 : nSize);
            const int rc = GetLocalIPFromIni(bNull ? nullptr : buf.data(), nPass);
            if (nPass <= 0)
                ZQL_CHECK(rc == -1);
            else if (bNull)
                ZQL_CHECK(rc == -2);
            else
                ZQL_CHECK(rc == 0); // no address configured
            for (char c : buf)
                ZQL_CHECK(c == char(0x5A));
            break;
        }
        case 6: {
            ZQL_CHECK(Initial(nullptr) == 1);
            g_hashVariant.insert(QString(), g_hashVariant.value(QString(), 0));
            ZQL_CHECK(WriteLog(nullptr, fdp.ConsumeIntegral<int>(), nullptr) == 1);
            ZQL_CHECK(WriteFileLog(nullptr, nullptr) == 0);
            ZQL_CHECK(WriteFileLog("", "x") == 0);
            break;
        }
        default: {
            // A record for a name never registered: dropped, result 1.
            const std::string text = fdp.ConsumeRandomLengthString(64);
            ZQL_CHECK(WriteLog("never registered \x01", 4, text.c_str()) == 1);
            break;
        }
        }
    }
    return 0;
}
