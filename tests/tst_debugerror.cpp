// The debug and error writers as a host sees them: debug records dropped,
// merged or in their own file in both variants; error records in the
// operation log and the error log file, across midnight, at the size cap,
// and when one of the two files cannot be opened.
#include "hostrun.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString kDropped = QStringLiteral("不写调试日志：Debug.ini[system]Debug=0！");
const QByteArray kOwnDebug("[system]\nDebug=1\nMergeDebugLog=0\n");

// The lines of a file without the empty piece after the last line feed;
// a last line without its line feed is marked.
QStringList Lines(const QByteArray &data)
{
    QStringList out = DecodeLog(data).split(QLatin1Char('\n'));
    if (out.last().isEmpty())
        out.removeLast();
    else
        out.last() += QStringLiteral("<no line feed>");
    return out;
}

// Texts() that also checks the date in the time stamp of every line.
QStringList DatedTexts(const QString &strPath, const QString &strDate = kDay.left(10))
{
    const QRegularExpression stamp(QLatin1Char('^') + strDate + QStringLiteral(" \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d"));
    QStringList out;
    const QStringList lines = Lines(ReadAll(strPath));
    for (const QString &l : lines)
        out << (stamp.match(l).hasMatch() ? l.mid(23) : QStringLiteral("<bad stamp>") + l);
    return out;
}

QString Tree(const HostApp &app)
{
    return ListTree(app.logDir()).join(QLatin1Char(' '));
}

} // namespace

class TstDebugError : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void debugOffOnceAcrossChannels();
    void debugRoutes_data();
    void debugRoutes();
    void errorRecord_data();
    void errorRecord();
    void errorLogAfterMidnight();
    void rollOverAtCap_data();
    void rollOverAtCap();
    void typeTwoOneFileBlocked_data();
    void typeTwoOneFileBlocked();
};

void TstDebugError::init()
{
    if (!HaveFakeTime())
        QSKIP(NoFakeTimeReason());
}

// Off: every debug record is dropped with result 1, in any variant and
// channel, and the note comes once for the whole process.
void TstDebugError::debugOffOnceAcrossChannels()
{
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nDebug=0\nMergeDebugLog=0\n");
    const HostResult r = app.run({Cmd::Init("A"),
                                  Cmd::Init("B"),
                                  Cmd::InitEx("C", 1),
                                  Cmd::WriteN(5, "A", 1, "d{i}"),
                                  Cmd::WriteN(5, "B", 1, "d{i}"),
                                  Cmd::Write("C", 1, "d"),
                                  Cmd::Write("A", 4, "op")},
                                 kRunning);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 5, 5, 1, 1}));
    QCOMPARE(r.count(kDropped), 1);
    QCOMPARE(ListTree(app.logDir()), (QStringList{kDay, kDay + QStringLiteral("A_Log.log")}));
    QCOMPARE(DatedTexts(app.logDir() + kDay + QStringLiteral("A_Log.log")),
             (QStringList{kSeparatorText, QStringLiteral(" √操作：op")}));
}

// Where debug records go when on, and the exact lines they make.
void TstDebugError::debugRoutes_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("nServerLog");
    QTest::addColumn<QString>("strFile");   // pattern in the day folder
    QTest::addColumn<bool>("bSeparator");

    const QByteArray merged("[system]\nDebug=1\n");
    QTest::newRow("merged, normal") << merged << 0 << "Main_Log\\.log" << true;
    QTest::newRow("merged, timed") << merged << 1 << QString("Main_" + kTimeRe + "_Log_frist\\.log") << false;
    QTest::newRow("own, normal") << kOwnDebug << 0 << "Main_Debug\\.log" << true;
    QTest::newRow("own, timed") << kOwnDebug << 2 << QString("Main_" + kTimeRe + "_Debug_frist\\.log") << false;
}

void TstDebugError::debugRoutes()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, nServerLog);
    QFETCH(QString, strFile);
    QFETCH(bool, bSeparator);

    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni(ini);
    const HostResult r = app.run({Cmd::InitEx("Main", nServerLog),
                                  Cmd::Write("Main", 1, "first"),
                                  Cmd::Write("Main", 1, "")},
                                 kRunning);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    QCOMPARE(r.count(kDropped), 0);

    // The one file of the run, nothing else.
    const QStringList found = Matching(app.logDir() + kDay, strFile);
    QCOMPARE(found.size(), 1);
    QCOMPARE(ListTree(app.logDir()), (QStringList{kDay, kDay + found[0]}));

    QStringList expected{QStringLiteral(" ~调试：first"), QStringLiteral(" ~调试：")};
    if (bSeparator)
        expected.prepend(kSeparatorText);
    QCOMPARE(DatedTexts(app.logDir() + kDay + found[0]), expected);
}

// One error record: one line in each file, the prefix once; the error log
// lies in the log root in both variants and has no separator.
void TstDebugError::errorRecord_data()
{
    QTest::addColumn<int>("nServerLog");
    QTest::addColumn<QString>("strLogFile");
    QTest::addColumn<bool>("bSeparator");

    QTest::newRow("normal") << 0 << "Main_Log\\.log" << true;
    QTest::newRow("timed") << 1 << QString("Main_" + kTimeRe + "_Log_frist\\.log") << false;
}

void TstDebugError::errorRecord()
{
    QFETCH(int, nServerLog);
    QFETCH(QString, strLogFile);
    QFETCH(bool, bSeparator);

    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::InitEx("Main", nServerLog),
                                  Cmd::Write("Main", 2, "disk full")},
                                 kRunning);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1}));

    const QStringList found = Matching(app.logDir() + kDay, strLogFile);
    QCOMPARE(found.size(), 1);
    QCOMPARE(ListTree(app.logDir()),
             (QStringList{kDay, kDay + found[0], QStringLiteral("Main_Error.log")}));
    QStringList expected{QStringLiteral(" ×错误：disk full")};
    QCOMPARE(DatedTexts(app.logDir() + QStringLiteral("Main_Error.log")), expected);
    if (bSeparator)
        expected.prepend(kSeparatorText);
    QCOMPARE(DatedTexts(app.logDir() + kDay + found[0]), expected);
}

// The error log has no day: the first error after midnight joins the
// file of the day before, while the operation log moves to the new day.
void TstDebugError::errorLogAfterMidnight()
{
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 2, "late"),
                                  Cmd::Sleep(2500),
                                  Cmd::Write("Main", 2, "early")},
                                 QStringLiteral("@2021-03-05 23:59:58"));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    QCOMPARE(ListTree(app.logDir()),
             (QStringList{QStringLiteral("2021-03-05/"), QStringLiteral("2021-03-05/Main_Log.log"),
                          QStringLiteral("2021-03-06/"), QStringLiteral("2021-03-06/Main_Log.log"),
                          QStringLiteral("Main_Error.log")}));
    const QStringList lines = Lines(ReadAll(app.logDir() + QStringLiteral("Main_Error.log")));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QStringLiteral("2021-03-05 23:59:5")), qPrintable(lines[0]));
    QCOMPARE(lines[0].mid(23), QStringLiteral(" ×错误：late"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("2021-03-06 00:00:0")), qPrintable(lines[1]));
    QCOMPARE(lines[1].mid(23), QStringLiteral(" ×错误：early"));
    QCOMPARE(DatedTexts(app.logDir() + QStringLiteral("2021-03-06/Main_Log.log"), QStringLiteral("2021-03-06")),
             (QStringList{QStringLiteral(" ×错误：early")}));
}

// A file planted near the cap takes the first record (the cap is tested
// only on an open file). When that leaves it at 10485760 bytes or more, the
// second record moves it to the time-stamped backup and starts the path
// again: record line only, no separator. One byte less, it takes both.
void TstDebugError::rollOverAtCap_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("nLogType");
    QTest::addColumn<QString>("strLive");   // relative to the log root
    QTest::addColumn<qint64>("nPlant");     // its size before the run
    QTest::addColumn<bool>("bRoll");
    QTest::addColumn<QString>("strBak");    // pattern beside it
    QTest::addColumn<bool>("bClash");       // backups for every second planted
    QTest::addColumn<QString>("strPrefix");
    QTest::addColumn<bool>("bSeparator");   // on the first open

    const QString strErrBak = QString("Main_Error_" + kTimeRe + "\\.log");
    // Error line for r1: 23 + 12 (" ×错误：" in UTF-8) + 2 + 1 bytes.
    const qint64 nErrLine = 38;
    QTest::newRow("error log at the cap") << QByteArray() << 2 << "Main_Error.log" << qint64(10485760)
                                          << true << strErrBak << false << " ×错误：" << false;
    QTest::newRow("error log, backup name taken")
        << QByteArray() << 2 << "Main_Error.log" << qint64(10485760) << true
        << QString("Main_Error_" + kTimeRe + "_2\\.log") << true << " ×错误：" << false;
    QTest::newRow("error log reaching the cap") << QByteArray() << 2 << "Main_Error.log"
                                                << 10485760 - nErrLine << true << strErrBak << false
                                                << " ×错误：" << false;
    QTest::newRow("error log one byte short") << QByteArray() << 2 << "Main_Error.log"
                                              << 10485759 - nErrLine << false << strErrBak << false
                                              << " ×错误：" << false;
    QTest::newRow("own debug log at the cap")
        << kOwnDebug << 1 << QString(kDay + "Main_Debug.log") << qint64(10485760) << true
        << QString("Main_" + kTimeRe + "_Debug\\.log") << false << " ~调试：" << true;
}

void TstDebugError::rollOverAtCap()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, nLogType);
    QFETCH(QString, strLive);
    QFETCH(qint64, nPlant);
    QFETCH(bool, bRoll);
    QFETCH(QString, strBak);
    QFETCH(bool, bClash);
    QFETCH(QString, strPrefix);
    QFETCH(bool, bSeparator);

    HostApp app;
    QVERIFY(app.isValid());
    if (!ini.isNull())
        app.writeIni(ini);
    const QString strLivePath = app.logDir() + strLive;
    const QString strDir = QFileInfo(strLivePath).path() + QLatin1Char('/');
    QVERIFY(QDir().mkpath(strDir));
    QVERIFY(MakeFileOfSize(strLivePath, nPlant));
    const QByteArray planted = ReadAll(strLivePath);
    // Earlier backups under every name the roll-over can meet in this run.
    QStringList plantedBaks;
    if (bClash) {
        for (int s = 0; s < 60; ++s) {
            const QString strName = QStringLiteral("Main_Error_09点15分%1秒.log").arg(s, 2, 10, QLatin1Char('0'));
            QVERIFY(WriteAll(strDir + strName, "old " + strName.toUtf8() + '\n'));
            plantedBaks << strName;
        }
    }

    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", nLogType, "r1"),
                                  Cmd::Write("Main", nLogType, "r2")},
                                 kRunning);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("清空文件：") + strLivePath), bRoll ? 1 : 0);
    QCOMPARE(r.count(QStringLiteral("备份失败：") + strLivePath), 0);

    QStringList tail{strPrefix + QStringLiteral("r1")};
    if (bSeparator)
        tail.prepend(kSeparatorText);
    const QStringList baks = Matching(strDir, strBak);
    if (!bRoll) {
        QCOMPARE(baks, QStringList());
        tail << strPrefix + QStringLiteral("r2");
    } else {
        QCOMPARE(DatedTexts(strLivePath), (QStringList{strPrefix + QStringLiteral("r2")}));
        QCOMPARE(baks.size(), 1);
    }
    // The planted bytes, then what the first record added.
    const QByteArray full = ReadAll(bRoll ? strDir + baks[0] : strLivePath);
    QCOMPARE(full.left(planted.size()), planted);
    const QStringList added = Lines(full.mid(planted.size()));
    QCOMPARE(added.size(), tail.size());
    for (int i = 0; i < tail.size(); ++i)
        QCOMPARE(added[i].mid(23), tail[i]);
    if (nLogType == 2 && bRoll && nPlant < 10485760)
        QCOMPARE(qint64(full.size()), qint64(10485760));

    if (bClash) {
        // The taken names keep their content; the new backup is numbered.
        for (const QString &strName : qAsConst(plantedBaks))
            QCOMPARE(ReadAll(strDir + strName), "old " + strName.toUtf8() + '\n');
        QCOMPARE(Matching(strDir, QStringLiteral("Main_Error_.*_\\d+\\.log")), baks);
    } else {
        QCOMPARE(Matching(strDir, QStringLiteral("Main_.*_\\d+\\.log")), QStringList());
    }
}

// A type-2 record with one of its two files unopenable (a folder in its
// place): the other file still gets its line, and WriteLog says 0.
void TstDebugError::typeTwoOneFileBlocked_data()
{
    QTest::addColumn<QString>("strBlocked");  // relative to the log root
    QTest::addColumn<QString>("strOther");

    QTest::newRow("operation log blocked") << QString(kDay + "Main_Log.log") << "Main_Error.log";
    QTest::newRow("error log blocked") << "Main_Error.log" << QString(kDay + "Main_Log.log");
}

void TstDebugError::typeTwoOneFileBlocked()
{
    QFETCH(QString, strBlocked);
    QFETCH(QString, strOther);

    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir() + strBlocked));
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 2, "e1"),
                                  Cmd::Write("Main", 2, "e2"),
                                  Cmd::Write("Main", 4, "op")},
                                 kRunning);
    QCOMPARE(r.exitCode, 0);
    const bool bLogBlocked = strBlocked.endsWith(QLatin1String("Main_Log.log"));
    QCOMPARE(r.results, (QList<int>{1, 0, 0, bLogBlocked ? 0 : 1}));
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + app.logDir() + strBlocked), bLogBlocked ? 3 : 2);
    QVERIFY(QFileInfo(app.logDir() + strBlocked).isDir());

    QStringList expected{QStringLiteral(" ×错误：e1"), QStringLiteral(" ×错误：e2")};
    if (!bLogBlocked)
        expected = QStringList{kSeparatorText, expected[0], expected[1], QStringLiteral(" √操作：op")};
    QCOMPARE(DatedTexts(app.logDir() + strOther), expected);
}

QTEST_GUILESS_MAIN(TstDebugError)
#include "tst_debugerror.moc"
