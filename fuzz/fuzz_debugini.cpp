// fuzz_debugini -- random bytes as Debug.ini. The library reads the file at
// load and again at every 101st record (the count runs across all records,
// also those for names never registered), so each input is written to the
// file and followed by exactly 101 records: one re-read per input. Then the
// values the host sees must be those the file holds, as QSettings reads it:
// in IniFormat with the GB2312 codec for a file without a byte-order mark
// (as the library read it before it had a reader of its own), and for a
// file with a UTF-8, UTF-16LE or UTF-16BE mark as its text saved in UTF-8
// with a mark. The library's reader (ZarnQLog/inifile.cpp, built in) is
// also compared with QSettings on every value the library takes.
#include "fuzz_common.h"
#include "inifile.h"
#include "zarnqlog_api.h"

#include <QSettings>
#include <QTextCodec>
#include <QVariant>

#include <cstring>

namespace {

QString g_strIni;
QString g_strLocalIP; // LocalIP keeps its last value while the key is absent
long g_nRuns = 0;

void Sweep(const QString &strAppDir)
{
    QDir log(strAppDir + QStringLiteral("/Log"));
    for (const QFileInfo &fi : log.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (fi.isDir())
            QDir(fi.filePath()).removeRecursively();
        else
            QFile::remove(fi.filePath());
    }
}

void WriteFile(const QString &strPath, const QByteArray &data)
{
    QFile f(strPath);
    ZQL_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ZQL_CHECK(f.write(data) == qint64(data.size()));
}

// QSettings' reading of the input. Each time under a name of its own:
// QSettings keeps what it parsed of a name and reads it again only when the
// size or the modification time changed.
zql::DebugSettings ExpectedSettings(const QByteArray &data)
{
    QTextCodec *gb = QTextCodec::codecForName("GB2312");
    QByteArray file = data;
    QTextCodec *codec = gb;
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        QTextCodec *utf16 = QTextCodec::codecForName(data.at(0) == '\xFF' ? "UTF-16LE" : "UTF-16BE");
        file = "\xEF\xBB\xBF" + utf16->toUnicode(data.constData() + 2, data.size() - 2).toUtf8();
    }
    if (file.startsWith("\xEF\xBB\xBF"))
        codec = nullptr; // QSettings follows the mark
    const QString strPath = FuzzAppDir() + QStringLiteral("/oracle-%1.ini").arg(g_nRuns);
    WriteFile(strPath, file);
    zql::DebugSettings s;
    {
        QSettings ini(strPath, QSettings::IniFormat);
        if (codec)
            ini.setIniCodec(codec);
        s = zql::ReadDebugSettings([&](const QString &strKey) { return ini.value(strKey, QVariant()); });
    }
    QFile::remove(strPath);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzMessages);
    FuzzRequireScratchFolder();
    g_strIni = FuzzAppDir() + QStringLiteral("/Debug.ini");
    // Line the count up: after this the next re-read is 101 records away.
    for (int i = 0; i < 202; ++i)
        WriteLog("no such channel", 0, "");
    ZQL_CHECK(Initial("c") == 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (++g_nRuns % 512 == 0)
        Sweep(FuzzAppDir());
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    WriteFile(g_strIni, input);
    // 99 dropped records and two real ones: 101 in all, one re-read among them.
    for (int i = 0; i < 99; ++i)
        WriteLog("no such channel", 0, "");
    ZQL_CHECK(WriteLog("c", 1, "debug record") == 1);
    ZQL_CHECK(WriteLog("c", 4, "operation record") == 1);

    const zql::DebugSettings expected = ExpectedSettings(input);
    zql::IniFile ini(input, QTextCodec::codecForName("GB2312"));
    const zql::DebugSettings read = zql::ReadDebugSettings([&](const QString &strKey) { return ini.value(strKey); });
    ZQL_CHECK(read.nDebug == expected.nDebug && read.nLogSaveDay == expected.nLogSaveDay
              && read.nServerLog == expected.nServerLog && read.nDailySweep == expected.nDailySweep);
    ZQL_CHECK(read.bMerge == expected.bMerge && (!read.bMerge || read.nMerge == expected.nMerge));
    ZQL_CHECK(read.bIP == expected.bIP && read.strIP == expected.strIP);

    ZQL_CHECK(GetDebug() == expected.nDebug);
    if (expected.bIP)
        g_strLocalIP = expected.strIP;

    char buf[256];
    std::memset(buf, 0x5A, sizeof buf);
    const int rc = GetLocalIPFromIni(buf, int(sizeof buf));
    const QByteArray ip = g_strLocalIP.toUtf8();
    if (ip.isEmpty()) {
        ZQL_CHECK(rc == 0);
    } else if (ip.size() >= int(sizeof buf)) {
        ZQL_CHECK(rc == -3);
    } else {
        ZQL_CHECK(rc == 1);
        ZQL_CHECK(std::memcmp(buf, ip.constData(), size_t(ip.size())) == 0);
        ZQL_CHECK(buf[ip.size()] == '\0');
    }
    return 0;
}
