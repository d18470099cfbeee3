// zql_demo -- a host program that shows what the library does.
//
// It creates its Qt application object, writes a Debug.ini for itself,
// plants two old day folders for the retention sweep, loads the library,
// registers a channel of each file-naming variant, writes records of every
// type, appends to a file of its own through the direct file log, unloads
// the library and prints the log tree it produced with the head of each file.
//
// Usage: zql_demo [--quiet]   (--quiet hides the library's debug messages)
#include "zarnqlog_api.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibrary>
#include <QTextStream>

#include <cstdio>
#include <cstring>

#ifndef ZQL_LIBRARY_PATH
#define ZQL_LIBRARY_PATH "ZarnQLog"
#endif

static bool g_bQuiet = false;

static void Handler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (!g_bQuiet)
        std::printf("  [library] %s\n", msg.toUtf8().constData());
}

static void WriteText(const QString &strPath, const QByteArray &data)
{
    QFile f(strPath);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quiet") == 0)
            g_bQuiet = true;
    qInstallMessageHandler(Handler);
    QCoreApplication app(argc, argv);
    const QString strAppDir = QCoreApplication::applicationDirPath();
    const QString strLogDir = strAppDir + QStringLiteral("/Log/");

    std::printf("== application folder: %s\n", strAppDir.toUtf8().constData());

    // Debug records on, in their own file; keep 30 days of day folders.
    WriteText(strAppDir + QStringLiteral("/Debug.ini"),
              "[system]\nDebug=1\nLogSaveDay=30\nServerLog=0\nMergeDebugLog=0\nLocalIP=192.168.10.20\n");

    // Two day folders far older than 30 days, for the sweep to remove.
    QDir().mkpath(strLogDir);
    for (int nDays : {400, 401}) {
        const QString strOld = strLogDir + QDate::currentDate().addDays(-nDays).toString(QStringLiteral("yyyy-MM-dd"));
        QDir().mkpath(strOld);
        WriteText(strOld + QStringLiteral("/Old_Log.log"), "old\n");
    }

    QLibrary lib(QStringLiteral(ZQL_LIBRARY_PATH));
    if (!lib.load()) {
        std::fprintf(stderr, "cannot load the library: %s\n", lib.errorString().toUtf8().constData());
        return 1;
    }
    auto Initial = reinterpret_cast<int (*)(const char *)>(lib.resolve("Initial"));
    auto InitialEx = reinterpret_cast<int (*)(const char *, int)>(lib.resolve("InitialEx"));
    auto WriteLog = reinterpret_cast<int (*)(const char *, int, const char *)>(lib.resolve("WriteLog"));
    auto WriteFileLog = reinterpret_cast<int (*)(const char *, const char *)>(lib.resolve("WriteFileLog"));
    auto GetDebug = reinterpret_cast<int (*)()>(lib.resolve("GetDebug"));
    auto GetLocalIPFromIni = reinterpret_cast<int (*)(char *, int)>(lib.resolve("GetLocalIPFromIni"));
    if (!Initial || !InitialEx || !WriteLog || !WriteFileLog || !GetDebug || !GetLocalIPFromIni) {
        std::fprintf(stderr, "a function is missing from the library\n");
        return 1;
    }

    std::printf("== GetDebug() = %d\n", GetDebug());
    char szIP[64] = {0};
    const int nIP = GetLocalIPFromIni(szIP, int(sizeof(szIP)));
    std::printf("== GetLocalIPFromIni() = %d \"%s\"\n", nIP, szIP);

    std::printf("== Initial(\"Main\") (normal variant; the first registration runs the sweep)\n");
    Initial("Main");
    std::printf("== InitialEx(\"Server\", 1) (timed variant)\n");
    InitialEx("Server", 1);

    std::printf("== records\n");
    int nOk = 0;
    for (const char *szName : {"Main", "Server"}) {
        nOk += WriteLog(szName, ZQL_LOG_OPERATOR, "operator pressed Start");
        nOk += WriteLog(szName, ZQL_LOG_KEYDOWN, "F5");
        nOk += WriteLog(szName, ZQL_LOG_COMMON, "conveyor speed 1.25 m/s");
        nOk += WriteLog(szName, ZQL_LOG_DEBUG, "state 3 -> 4");
        nOk += WriteLog(szName, ZQL_LOG_ERROR, "sensor 7 did not answer");
        nOk += WriteLog(szName, ZQL_LOG_ALL, "plain record");
    }
    std::printf("== %d of 12 records written\n", nOk);

    const QByteArray baFile = (strAppDir + QStringLiteral("/direct.log")).toUtf8();
    std::printf("== WriteFileLog(direct.log) = %d\n", WriteFileLog(baFile.constData(), "a line of the direct file log"));

    lib.unload(); // releases the channels and closes their files
    g_bQuiet = true;

    std::printf("\n== log tree under %s\n", strLogDir.toUtf8().constData());
    QStringList ayFiles;
    QDirIterator it(strLogDir, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ayFiles << it.filePath();
    }
    ayFiles << strAppDir + QStringLiteral("/direct.log");
    ayFiles.sort();
    for (const QString &strPath : qAsConst(ayFiles)) {
        const QFileInfo info(strPath);
        std::printf("%s%s\n", QDir(strAppDir).relativeFilePath(strPath).toUtf8().constData(),
                    info.isDir() ? "/" : qPrintable(QStringLiteral("  (%1 bytes)").arg(info.size())));
    }
    for (const QString &strPath : qAsConst(ayFiles)) {
        QFile f(strPath);
        if (QFileInfo(strPath).isDir() || !f.open(QIODevice::ReadOnly))
            continue;
        std::printf("\n-- %s\n", QDir(strAppDir).relativeFilePath(strPath).toUtf8().constData());
        for (int n = 0; n < 8 && !f.atEnd(); ++n) {
            const QByteArray line = f.readLine();
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        }
    }
    return 0;
}
