// Debug.ini as a host sees it: the values GetDebug and GetLocalIPFromIni
// report, where debug records go, the variant of Initial, and the re-read
// that lets an installation change the file while the host runs.
#include "hostrun.h"

#include <QDir>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

namespace {

const QString kDropped = QStringLiteral("不写调试日志：Debug.ini[system]Debug=0！");

// Debug.ini anew, as a script line. QSettings keeps a parsed file and reads
// it again only when its size or modification time has changed; a short
// sleep before the write keeps a same-size change from landing in the same
// millisecond as the previous version.
QString PutIni(const QByteArray &ini)
{
    return Cmd::Sleep(20) + QLatin1Char('\n') + Cmd::PutFile("Debug.ini", ini);
}

// The one file of a channel and tag in the day folder, in either variant;
// empty when there is none or more than one.
QString ChannelFile(const HostApp &app, const QString &strName, const QString &strTag, bool bTimed)
{
    const QString strDir = app.logDir() + kDay;
    const QStringList found = Matching(strDir, QRegularExpression::escape(strName) + QLatin1Char('_')
                                                   + (bTimed ? kTimeRe + QLatin1Char('_') : QString())
                                                   + strTag + (bTimed ? QStringLiteral("_frist") : QString())
                                                   + QStringLiteral("\\.log"));
    const QStringList any = Matching(strDir, QRegularExpression::escape(strName) + QStringLiteral("_.*")
                                                 + strTag + QStringLiteral(".*"));
    return (found.size() == 1 && any.size() == 1) ? strDir + found[0] : QString();
}

} // namespace

class TstConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void iniValues_data();
    void iniValues();
    void logSaveDay_data();
    void logSaveDay();
    void localIpGb2312_data();
    void localIpGb2312();
    void localIpText_data();
    void localIpText();
    void localIpInEveryEncoding_data();
    void localIpInEveryEncoding();
    void reReadAtTheCountedCall();
    void reReadSeesEveryChange();
    void reReadAppliesToLaterRegistrations();
};

void TstConfig::init()
{
    // All but the encodings and the changes seen set the clock; those run
    // on the wall clock, so also under Wine.
    const char *szTest = QTest::currentTestFunction();
    if (!HaveFakeTime() && qstrcmp(szTest, "localIpInEveryEncoding") != 0 && qstrcmp(szTest, "reReadSeesEveryChange") != 0)
        QSKIP(NoFakeTimeReason());
}

// What one file makes of the switch, the merge and the variant. strDebugTo:
// "" dropped, "Log" merged into the operation log, "Debug" the own file.
void TstConfig::iniValues_data()
{
    QTest::addColumn<QByteArray>("ini");   // null: no Debug.ini
    QTest::addColumn<int>("nDebug");
    QTest::addColumn<QString>("strDebugTo");
    QTest::addColumn<bool>("bTimed");      // Initial's channel

    QTest::newRow("no Debug.ini") << QByteArray() << 0 << QString() << false;
    QTest::newRow("only Debug=1") << QByteArray("[system]\nDebug=1\n") << 1 << "Log" << false;
    QTest::newRow("CRLF lines") << QByteArray("[system]\r\nDebug=1\r\n") << 1 << "Log" << false;
    QTest::newRow("Debug=yes") << QByteArray("[system]\nDebug=yes\n") << 0 << QString() << false;
    QTest::newRow("Debug=5") << QByteArray("[system]\nDebug=5\n") << 5 << "Log" << false;
    QTest::newRow("Debug=-1") << QByteArray("[system]\nDebug=-1\n") << -1 << QString() << false;
    QTest::newRow("other section") << QByteArray("[other]\nDebug=1\n") << 0 << QString() << false;
    QTest::newRow("MergeDebugLog=0")
        << QByteArray("[system]\nDebug=1\nMergeDebugLog=0\n") << 1 << "Debug" << false;
    QTest::newRow("MergeDebugLog=7")
        << QByteArray("[system]\nDebug=1\nMergeDebugLog=7\n") << 1 << "Log" << false;
    QTest::newRow("ServerLog=1") << QByteArray("[system]\nDebug=1\nServerLog=1\n") << 1 << "Log" << true;
    QTest::newRow("ServerLog=1 MergeDebugLog=0")
        << QByteArray("[system]\nDebug=1\nServerLog=1\nMergeDebugLog=0\n") << 1 << "Debug" << true;
    QTest::newRow("ServerLog=abc") << QByteArray("[system]\nDebug=1\nServerLog=abc\n") << 1 << "Log" << false;
}

void TstConfig::iniValues()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, nDebug);
    QFETCH(QString, strDebugTo);
    QFETCH(bool, bTimed);

    HostApp app;
    QVERIFY(app.isValid());
    if (!ini.isNull())
        app.writeIni(ini);
    // Main through Initial takes ServerLog; Other through InitialEx(0) never does.
    const HostResult r = app.run({Cmd::GetDebug(),
                                  Cmd::GetIp(16),
                                  Cmd::Init("Main"),
                                  Cmd::InitEx("Other", 0),
                                  Cmd::Write("Main", 1, "dbg"),
                                  Cmd::Write("Main", 4, "op"),
                                  Cmd::Write("Other", 1, "dbg2"),
                                  Cmd::Write("Other", 4, "op2")},
                                 kRunning);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{nDebug, 0, 1, 1, 1, 1, 1, 1}));
    QCOMPARE(r.resultLines[1], QStringLiteral("0 ") + QString(32, QLatin1Char('5')));

    const QString strMainLog = ChannelFile(app, QStringLiteral("Main"), QStringLiteral("Log"), bTimed);
    const QString strOtherLog = ChannelFile(app, QStringLiteral("Other"), QStringLiteral("Log"), false);
    QVERIFY2(!strMainLog.isEmpty(), qPrintable(ListTree(app.logDir()).join(' ')));
    QVERIFY2(!strOtherLog.isEmpty(), qPrintable(ListTree(app.logDir()).join(' ')));

    const QString strDbg = QStringLiteral(" ~调试：dbg");
    const QString strDbg2 = QStringLiteral(" ~调试：dbg2");
    QStringList mainLog{QStringLiteral(" √操作：op")};
    QStringList otherLog{QStringLiteral(" √操作：op2")};
    if (strDebugTo == QLatin1String("Log")) {
        mainLog.prepend(strDbg);
        otherLog.prepend(strDbg2);
    }
    if (!bTimed)
        mainLog.prepend(kSeparatorText);
    otherLog.prepend(kSeparatorText);
    QCOMPARE(Texts(strMainLog), mainLog);
    QCOMPARE(Texts(strOtherLog), otherLog);

    const QStringList debugFiles = Matching(app.logDir() + kDay, QStringLiteral(".*Debug.*"));
    if (strDebugTo == QLatin1String("Debug")) {
        const QString strMainDbg = ChannelFile(app, QStringLiteral("Main"), QStringLiteral("Debug"), bTimed);
        const QString strOtherDbg = ChannelFile(app, QStringLiteral("Other"), QStringLiteral("Debug"), false);
        QVERIFY2(!strMainDbg.isEmpty() && !strOtherDbg.isEmpty(), qPrintable(debugFiles.join(' ')));
        QCOMPARE(Texts(strMainDbg).last(), strDbg);
        QCOMPARE(Texts(strOtherDbg).last(), strDbg2);
        QCOMPARE(debugFiles.size(), 2);
    } else {
        QCOMPARE(debugFiles, QStringList());
    }
    QCOMPARE(r.count(kDropped), strDebugTo.isEmpty() ? 1 : 0);
}

// LogSaveDay reaches the sweep of the first registration; a file without
// the key stores 0, which the sweep reads as 180 days.
void TstConfig::logSaveDay_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("strKept");     // the oldest day folder kept
    QTest::addColumn<QString>("strRemoved");  // the day before it

    // 2021-03-05 less 180 days is 2020-09-06; less 10 days 2021-02-23.
    QTest::newRow("no Debug.ini") << QByteArray() << "2020-09-06" << "2020-09-05";
    QTest::newRow("only Debug=1") << QByteArray("[system]\nDebug=1\n") << "2020-09-06" << "2020-09-05";
    QTest::newRow("LogSaveDay=abc") << QByteArray("[system]\nLogSaveDay=abc\n") << "2020-09-06" << "2020-09-05";
    QTest::newRow("LogSaveDay=10") << QByteArray("[system]\nLogSaveDay=10\n") << "2021-02-23" << "2021-02-22";
}

void TstConfig::logSaveDay()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, strKept);
    QFETCH(QString, strRemoved);

    HostApp app;
    QVERIFY(app.isValid());
    if (!ini.isNull())
        app.writeIni(ini);
    QVERIFY(QDir().mkpath(app.logDir() + strKept));
    QVERIFY(QDir().mkpath(app.logDir() + strRemoved));
    const HostResult r = app.run({Cmd::Init("Main")}, kRunning);
    QCOMPARE(r.results, (QList<int>{1}));
    QCOMPARE(ListTree(app.logDir()), (QStringList{strKept + QLatin1Char('/')}));
}

// A LocalIP in GB2312 bytes reaches the host as UTF-8; the UTF-8 byte
// count decides whether it fits, and a fitting copy is NUL-terminated.
void TstConfig::localIpGb2312_data()
{
    QTest::addColumn<int>("nSize");
    QTest::addColumn<int>("nRet");

    // 12 ASCII bytes and two Chinese characters: 16 bytes in GB2312, 18 in UTF-8.
    QTest::newRow("GB2312 count + 1") << 17 << -3;
    QTest::newRow("UTF-8 count") << 18 << -3;
    QTest::newRow("UTF-8 count + 1") << 19 << 1;
    QTest::newRow("larger") << 32 << 1;
}

void TstConfig::localIpGb2312()
{
    QFETCH(int, nSize);
    QFETCH(int, nRet);

    const QString strIP = QStringLiteral("192.168.1.10机房");
    QTextCodec *gb = QTextCodec::codecForName("GB2312");
    QVERIFY(gb);
    const QByteArray baGb = gb->fromUnicode(strIP);
    const QByteArray baUtf8 = strIP.toUtf8();
    QCOMPARE(baGb.size(), 16);
    QCOMPARE(baUtf8.size(), 18);

    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\r\nDebug=1\r\nLocalIP=" + baGb + "\r\n");
    const HostResult r = app.run({Cmd::GetIp(nSize)}, kRunning);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{nRet}));

    QByteArray expected(nSize, char(0x55));
    if (nRet == 1)
        expected.replace(0, baUtf8.size() + 1, baUtf8 + '\0');
    QCOMPARE(r.resultLines[0], QStringLiteral("%1 ").arg(nRet) + QString::fromLatin1(expected.toHex()));
}

// LocalIP is free text: a list of addresses comes back as written.
void TstConfig::localIpText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");   // empty: result 0

    QTest::newRow("plain") << QByteArray("10.0.0.1") << QByteArray("10.0.0.1");
    QTest::newRow("comma list") << QByteArray("10.0.0.1,10.0.0.2") << QByteArray("10.0.0.1,10.0.0.2");
    QTest::newRow("quoted") << QByteArray("\"a, b\"") << QByteArray("a, b");
    QTest::newRow("empty value") << QByteArray("") << QByteArray();
}

void TstConfig::localIpText()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);

    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nLocalIP=" + value + "\n");
    const HostResult r = app.run({Cmd::GetIp(32)}, kRunning);
    QCOMPARE(r.exitCode, 0);
    QByteArray buffer(32, char(0x55));
    if (!expected.isEmpty())
        buffer.replace(0, expected.size() + 1, expected + '\0');
    QCOMPARE(r.resultLines.value(0),
             QStringLiteral("%1 ").arg(expected.isEmpty() ? 0 : 1) + QString::fromLatin1(buffer.toHex()));
}

// Debug.ini as a Windows user saves it: GB2312 without a mark, or with
// Notepad's choices, UTF-8, UTF-16LE ("Unicode") and UTF-16BE with a mark.
// Each gives the switch and the Chinese address.
void TstConfig::localIpInEveryEncoding_data()
{
    QTest::addColumn<QByteArray>("ini");
    const QString text = QStringLiteral("[system]\r\nDebug=1\r\nLocalIP=本机10.0.0.7\r\n");
    QTest::newRow("GB2312") << QTextCodec::codecForName("GB2312")->fromUnicode(text);
    QTest::newRow("UTF-8 with a mark") << "\xEF\xBB\xBF" + text.toUtf8();
    QTest::newRow("UTF-16LE with a mark") << "\xFF\xFE" + QTextCodec::codecForName("UTF-16LE")->fromUnicode(text);
    QTest::newRow("UTF-16BE with a mark") << "\xFE\xFF" + QTextCodec::codecForName("UTF-16BE")->fromUnicode(text);
}

void TstConfig::localIpInEveryEncoding()
{
    QFETCH(QByteArray, ini);
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni(ini);
    const HostResult r = app.run({Cmd::GetDebug(), Cmd::GetIp(32, 0)});
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    const QByteArray ip = QStringLiteral("本机10.0.0.7").toUtf8();
    QCOMPARE(r.results, (QList<int>{1, 1}));
    QCOMPARE(r.resultLines[1], QStringLiteral("1 ") + QString::fromLatin1((ip + QByteArray(32 - ip.size(), '\0')).toHex()));
}

// The count is tested at the start of every WriteLog and then advanced,
// whatever the call does: the first re-read is in the 102nd call after
// load, the next ones 101 calls later (203, 304). Debug records show
// which value each call saw; the off message stays a one-off throughout.
void TstConfig::reReadAtTheCountedCall()
{
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nDebug=1\nLocalIP=10.0.0.1\n");
    const QByteArray off("[system]\nDebug=0\n");
    const QByteArray on("[system]\nDebug=1\n");
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::WriteN(100, "Main", 4, "op{i}"),   // calls 1-100
                                  PutIni(off),
                                  Cmd::Write("Main", 1, "on101"),         // old value
                                  Cmd::GetDebug(),
                                  Cmd::Write("Main", 1, "off102"),        // re-read
                                  Cmd::GetDebug(),
                                  Cmd::GetIp(16, 0),                  // kept
                                  PutIni(on),
                                  Cmd::Write("Main", 1, "off103"),
                                  // unknown names count as well
                                  Cmd::WriteN(98, "Nobody", 4, "x"),      // 104-201
                                  Cmd::Write("Main", 1, "off202"),
                                  Cmd::Write("Main", 1, "on203"),         // re-read
                                  Cmd::GetDebug(),
                                  PutIni(off),
                                  Cmd::WriteN(99, "Main", 6, "y"),        // 204-302
                                  Cmd::Write("Main", 1, "on303"),
                                  Cmd::Write("Main", 1, "off304"),        // re-read
                                  Cmd::GetDebug()},
                                 kRunning);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 100, 1, 1, 1, 0, 1, 1, 98, 1, 1, 1, 99, 1, 1, 0}));
    QCOMPARE(r.resultLines[6], QStringLiteral("1 ") + QString::fromLatin1(QByteArray("10.0.0.1").toHex())
                                   + QString(16, QLatin1Char('0')));

    QStringList debugLines;
    const QStringList texts = Texts(app.logDir() + kDay + QStringLiteral("Main_Log.log"));
    for (const QString &t : texts)
        if (t.startsWith(QStringLiteral(" ~调试：")))
            debugLines << t.mid(5);
    QCOMPARE(debugLines, (QStringList{QStringLiteral("on101"), QStringLiteral("on203"), QStringLiteral("on303")}));
    QCOMPARE(texts.size(), 1 + 100 + 3 + 99);
    QCOMPARE(r.count(kDropped), 1);
}

// The re-read looks at the file and reads it only where it changed. On the
// wall clock (the re-read then trusts the stamp of a file written more than
// a moment ago), each change between two re-reads is seen at the next one,
// also those that keep the size and the modification time: a save in place
// that sets the old time back (as cp -p does), another file of that size
// and time renamed over it; then a plain save, the file deleted (debug
// records off, the address stays) and put back. Each value is read at the
// re-read after its change, not before.
void TstConfig::reReadSeesEveryChange()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strIni = app.appDir() + QStringLiteral("/Debug.ini");
    const QString strNew = strIni + QStringLiteral(".new");
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Every version has the size of the first.
    const auto version = [](int nDebug, int nIP) {
        return QStringLiteral("[system]\nDebug=%1\nLocalIP=10.0.0.%2\n").arg(nDebug).arg(nIP).toLatin1();
    };
    const auto put = [&](const QString &strPath, const QByteArray &data, bool bOldTime) {
        QFile f(strPath);
        return f.open(QIODevice::ReadWrite) && f.write(data) == data.size() && f.flush()
               && (!bOldTime || f.setFileTime(old, QFileDevice::FileModificationTime));
    };
    QVERIFY(put(strIni, version(1, 1), true));
    bool bDone = true;
    Steps steps;
    QStringList script{Cmd::Init("Main"), Cmd::WriteN(101, "Main", 4, "x"), Cmd::Write("Main", 4, "x"),
                       Cmd::GetDebug(), Cmd::GetIp(16, 0)};
    for (int n = 0; n < 5; ++n)
        script << steps.touch(n) << steps.wait(n) << Cmd::WriteN(100, "Main", 4, "x") << Cmd::GetDebug()
               << Cmd::GetIp(16, 0) << Cmd::Write("Main", 4, "x") << Cmd::GetDebug() << Cmd::GetIp(16, 0);
    const HostResult r = steps.run(app, script, {
        [&] { bDone = bDone && put(strIni, version(0, 2), true); },  // in place, the old time set back
        [&] { bDone = bDone && put(strNew, version(1, 3), true) && QFile::remove(strIni) && QFile::rename(strNew, strIni); },
        [&] { bDone = bDone && put(strIni, version(0, 4), false); }, // a plain save in place
        [&] { bDone = bDone && QFile::remove(strIni); },
        [&] { bDone = bDone && put(strIni, version(1, 5), false); },
    });
    QVERIFY(bDone);
    QCOMPARE(steps.done(), 5);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    // The results: init, writen, write, then getdebug and getip; per step
    // writen, getdebug, getip (before the re-read), write, getdebug, getip.
    QStringList got;
    for (int i = 3; i + 1 < r.resultLines.size(); i += 3)
        got << QStringLiteral("%1 %2").arg(r.results[i]).arg(r.resultLines[i + 1]);
    QStringList want;
    const QList<QPair<int, int>> expected{{1, 1}, {1, 1}, {0, 2}, {0, 2}, {1, 3}, {1, 3},
                                          {0, 4}, {0, 4}, {0, 4}, {0, 4}, {1, 5}};
    for (const auto &e : expected)
        want << QStringLiteral("%1 1 %2").arg(e.first).arg(QString::fromLatin1(
                    (QByteArray("10.0.0.") + QByteArray::number(e.second)).toHex() + QByteArray(16, '0')));
    QCOMPARE(got, want);
}

// Merge switch and Initial's variant are copied at registration: a re-read
// changes the channels registered after it, not those before; InitialEx
// keeps its own variant; LocalIP changes at once.
void TstConfig::reReadAppliesToLaterRegistrations()
{
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nDebug=1\n");
    const HostResult r = app.run({Cmd::Init("Before"),
                                  Cmd::WriteN(101, "Before", 4, "x"),     // calls 1-101
                                  PutIni("[system]\nDebug=1\nServerLog=1\nMergeDebugLog=0\nLocalIP=10.0.0.2\n"),
                                  Cmd::Init("Early"),                   // before the re-read
                                  Cmd::GetIp(16),
                                  Cmd::Write("Before", 1, "b1"),          // call 102: re-read
                                  Cmd::Init("After"),
                                  Cmd::InitEx("AfterEx", 0),
                                  Cmd::Write("Early", 1, "e1"),
                                  Cmd::Write("After", 1, "a1"),
                                  Cmd::Write("AfterEx", 1, "x1"),
                                  Cmd::GetIp(16)},
                                 kRunning);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 101, 1, 0, 1, 1, 1, 1, 1, 1, 1}));
    QCOMPARE(r.resultLines.last(), QString::fromLatin1(QByteArray("10.0.0.2").toHex()).prepend(QStringLiteral("1 "))
                                       + QStringLiteral("00") + QString(14, QLatin1Char('5')));

    const QString strBefore = ChannelFile(app, QStringLiteral("Before"), QStringLiteral("Log"), false);
    const QString strEarly = ChannelFile(app, QStringLiteral("Early"), QStringLiteral("Log"), false);
    const QString strAfter = ChannelFile(app, QStringLiteral("After"), QStringLiteral("Debug"), true);
    const QString strAfterEx = ChannelFile(app, QStringLiteral("AfterEx"), QStringLiteral("Debug"), false);
    const QString strTree = ListTree(app.logDir()).join(QLatin1Char(' '));
    QVERIFY2(!strBefore.isEmpty() && !strEarly.isEmpty() && !strAfter.isEmpty() && !strAfterEx.isEmpty(),
             qPrintable(strTree));
    QCOMPARE(Texts(strBefore).last(), QStringLiteral(" ~调试：b1"));
    QCOMPARE(Texts(strEarly).last(), QStringLiteral(" ~调试：e1"));
    QCOMPARE(Texts(strAfter), (QStringList{QStringLiteral(" ~调试：a1")}));
    QCOMPARE(Texts(strAfterEx).last(), QStringLiteral(" ~调试：x1"));
    // Nothing else: After and AfterEx have no operation log.
    QCOMPARE(ListTree(app.logDir()).size(), 5);
}

QTEST_GUILESS_MAIN(TstConfig)
#include "tst_config.moc"
