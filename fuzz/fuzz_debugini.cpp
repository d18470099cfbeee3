// fuzz_debugini -- random bytes as Debug.ini. The library reads the file at
// load and again at every 101st record (the count runs across all records,
// also those for names never registered), so each input is written to the
// file and followed by exactly 101 records: one re-read per input. Then the
// values the host sees must be those the file holds.
#include "fuzz_common.h"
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
    {
        QFile f(g_strIni);
        ZQL_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ZQL_CHECK(f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    // 99 dropped records and two real ones: 101 in all, one re-read among them.
    for (int i = 0; i < 99; ++i)
        WriteLog("no such channel", 0, "");
    ZQL_CHECK(WriteLog("c", 1, "debug record") == 1);
    ZQL_CHECK(WriteLog("c", 4, "operation record") == 1);

    QSettings ini(g_strIni, QSettings::IniFormat);
    ini.setIniCodec(QTextCodec::codecForName("GB2312"));
    ZQL_CHECK(GetDebug() == ini.value(QStringLiteral("/system/Debug")).toInt());
    const QVariant vtIP = ini.value(QStringLiteral("/system/LocalIP"));
    // An unquoted comma makes a list of the value; the address is its text.
    if (!vtIP.isNull())
        g_strLocalIP = vtIP.type() == QVariant::StringList
                           ? vtIP.toStringList().join(QLatin1Char(','))
                           : vtIP.toString();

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
