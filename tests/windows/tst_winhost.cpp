// What is different on Windows, seen from a host under Wine: the folder of
// the executable when there is no Qt application object, paths in Qt's form,
// line ends, and the locale codec (the system code page).
#include "hostrun.h"

#include <QtTest>
#include <QTextCodec>

#include <windows.h>

namespace {

QStringList Values(const HostResult &r, const QString &strLabel)
{
    QStringList out;
    for (const QString &t : r.texts())
        if (t.startsWith(strLabel))
            out << t.mid(strLabel.size());
    return out;
}

// The system code page Wine was started with, and what the script expects.
int ExpectedAcp()
{
    return qEnvironmentVariableIntValue("ZQL_EXPECT_ACP");
}

} // namespace

class TstWinHost : public QObject
{
    Q_OBJECT

private slots:
    void appFolder_data();
    void appFolder();
    void lineFeedOnly();
    void rollOver();
    void localeCodec();
};

// With and without a Qt application object the log tree and Debug.ini are
// those of the executable's folder (GetModuleFileNameW without one), and
// every path the library reports uses "/".
void TstWinHost::appFolder_data()
{
    QTest::addColumn<QStringList>("hostArgs");
    QTest::newRow("application object") << QStringList();
    QTest::newRow("no application object") << QStringList{QStringLiteral("--no-app")};
}

void TstWinHost::appFolder()
{
    QFETCH(QStringList, hostArgs);
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\r\nDebug=5\r\n");
    const HostResult r = app.run({Cmd::GetDebug(), Cmd::Init("Main"),
                                  Cmd::Write("Main", 4, "abc"),
                                  Cmd::Write("Main", 2, "def")},
                                 QString(), hostArgs);
    QVERIFY2(r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{5, 1, 1, 1}));

    const QString strDay = OnlyDayFolder(app.logDir());
    QVERIFY2(!strDay.isEmpty(), qPrintable(ListTree(app.appDir()).join(QLatin1Char(' '))));
    QVERIFY(QFileInfo::exists(app.logDir() + strDay + QStringLiteral("/Main_Log.log")));
    QVERIFY(QFileInfo::exists(app.logDir() + QStringLiteral("Main_Error.log")));

    const QStringList logPaths = Values(r, QStringLiteral("日志路径："));
    const QStringList errPaths = Values(r, QStringLiteral("报警路径："));
    QVERIFY(!logPaths.isEmpty());
    QVERIFY(!errPaths.isEmpty());
    // Windows names are case-insensitive; the drive letter's case may differ.
    QCOMPARE(logPaths.first().toLower(),
             (app.logDir() + strDay + QStringLiteral("/Main_Log.log")).toLower());
    QCOMPARE(errPaths.first().toLower(), (app.logDir() + QStringLiteral("Main_Error.log")).toLower());
    for (const QString &t : r.texts())
        QVERIFY2(!t.contains(QLatin1Char('\\')), qPrintable(t));
}

// Files are written in binary: one LF per line, never CR LF, in every file
// the library writes.
void TstWinHost::lineFeedOnly()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 0, "zero"),
                                  Cmd::Write("Main", 2, "two"),
                                  Cmd::Write("Main", 4, "four"),
                                  Cmd::Write("Main", 6, "six"),
                                  Cmd::FileLog(strDirect, "one"),
                                  Cmd::FileLog(strDirect, "two")});
    QVERIFY2(r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1, 1, 1}));

    const QString strDay = OnlyDayFolder(app.logDir());
    QVERIFY(!strDay.isEmpty());
    struct Expect { QString strPath; int nLines; };
    const QList<Expect> files = {
        {app.logDir() + strDay + QStringLiteral("/Main_Log.log"), 5}, // separator + 4
        {app.logDir() + QStringLiteral("Main_Error.log"), 1},
        {strDirect, 2},
    };
    for (const Expect &e : files) {
        const QByteArray data = ReadAll(e.strPath);
        QVERIFY2(!data.isEmpty(), qPrintable(e.strPath));
        QVERIFY2(!data.contains('\r'), qPrintable(e.strPath));
        QVERIFY2(data.endsWith('\n'), qPrintable(e.strPath));
        QCOMPARE(data.count('\n'), e.nLines);
    }
}

// The size cap while the file is open: the size from the handle, the check
// that the path still names the open file, and the move to the time-stamped
// name (MoveFileExW, never replacing). No record is lost or split.
void TstWinHost::rollOver()
{
    HostApp app;
    QVERIFY(app.isValid());
    const int nRecords = 10600; // about 10.9 MB of 1 KB lines: one roll-over
    const QString strText(1000, QLatin1Char('x'));
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::WriteN(nRecords, "Main", 6, strText + QStringLiteral("{i}"))});
    QVERIFY2(r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, nRecords}));
    QVERIFY2(Values(r, QStringLiteral("备份失败：")).isEmpty(), qPrintable(r.texts().join(QLatin1Char('\n'))));

    const QString strDay = OnlyDayFolder(app.logDir());
    QVERIFY(!strDay.isEmpty());
    const QString strDayDir = app.logDir() + strDay + QLatin1Char('/');
    const QStringList files = QDir(strDayDir).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 2);
    QVERIFY(files.contains(QStringLiteral("Main_Log.log")));
    const QString strBackup = files.at(files.at(0) == QStringLiteral("Main_Log.log") ? 1 : 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^Main_\\d\\d点\\d\\d分\\d\\d秒_Log\\.log$"))
                 .match(strBackup).hasMatch(), qPrintable(strBackup));

    const QByteArray backup = ReadAll(strDayDir + strBackup);
    const QByteArray current = ReadAll(strDayDir + QStringLiteral("Main_Log.log"));
    QVERIFY(backup.size() >= 10485760);
    QVERIFY(backup.size() < 10485760 + 2048);
    QVERIFY(!current.isEmpty());
    QVERIFY(!backup.contains('\r') && !current.contains('\r'));
    QVERIFY(backup.endsWith('\n') && current.endsWith('\n'));
    // Every record once, in order: the backup's lines, then the new file's.
    const QList<QByteArray> lines = (backup + current).split('\n');
    QCOMPARE(lines.size(), 1 + nRecords + 1); // separator, records, empty tail
    for (int i = 0; i < nRecords; ++i) {
        const QByteArray strEnd = strText.toLatin1() + QByteArray::number(i);
        if (!lines[i + 1].endsWith(strEnd))
            QFAIL(qPrintable(QStringLiteral("record %1: %2").arg(i).arg(QString::fromLatin1(lines[i + 1].right(40)))));
    }
}

// Log files are in the system code page: GBK under code page 936 (a Chinese
// Windows; scripts/windows runs this test again with LANG=zh_CN.UTF-8), with
// the type markers and Chinese text intact; Debug.ini stays GB2312 whatever
// the code page.
void TstWinHost::localeCodec()
{
    const int nAcp = int(::GetACP());
    if (ExpectedAcp())
        QCOMPARE(nAcp, ExpectedAcp());

    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\r\nLocalIP=" + QByteArray::fromHex("d6d0cec4") + "\r\n");
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 4, "中文abc"),
                                  Cmd::Write("Main", 2, "错误"),
                                  Cmd::FileLog(strDirect, "文件"),
                                  Cmd::GetIp(16, 0)});
    QVERIFY2(r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1}));

    const QString strDay = OnlyDayFolder(app.logDir());
    QVERIFY(!strDay.isEmpty());
    const QList<QByteArray> lines = ReadAll(app.logDir() + strDay + QStringLiteral("/Main_Log.log")).split('\n');
    QCOMPARE(lines.size(), 4);
    const QByteArray errLine = ReadAll(app.logDir() + QStringLiteral("Main_Error.log"));
    const QByteArray directLine = ReadAll(strDirect);

    // Debug.ini is decoded as GB2312 (here "中文"), not in the code page.
    QCOMPARE(r.resultLines.last().left(14), QStringLiteral("1 e4b8ade69687"));

    if (nAcp == 936) {
        // Bytes of a Chinese Windows, written out rather than taken from a
        // codec: " √操作：中文abc", " ×错误：错误", "  文件".
        QCOMPARE(lines[1].mid(23), QByteArray::fromHex("20a1ccb2d9d7f7a3bad6d0cec4616263"));
        QCOMPARE(lines[2].mid(23), QByteArray::fromHex("20a1c1b4edcef3a3bab4edcef3"));
        QVERIFY2(errLine.endsWith(QByteArray::fromHex("20a1c1b4edcef3a3bab4edcef30a")), errLine.toHex().constData());
        QVERIFY2(directLine.endsWith(QByteArray::fromHex("2020cec4bcfe0a")), directLine.toHex().constData());
    } else {
        // Another code page: the locale codec's bytes, and not UTF-8.
        QTextCodec *codec = QTextCodec::codecForLocale();
        QVERIFY(codec);
        const QString strOp = QStringLiteral(" √操作：中文abc");
        QCOMPARE(lines[1].mid(23), codec->fromUnicode(strOp));
        QVERIFY(lines[1].mid(23) != strOp.toUtf8());
    }
}

QTEST_GUILESS_MAIN(TstWinHost)
#include "tst_winhost.moc"
