// Channel logging through the six functions: the operation log's bytes in
// both variants, the separator per run, roll-over at the cap, the day
// switch, unopenable paths, the messages and the release at unload.
#include "hostrun.h"

#include <QtTest>

namespace {

const QString kTimedFirst = QStringLiteral("2021-03-05/Main_09点15分02秒_Log_frist.log");
const QString kStampedName = QStringLiteral("2021-03-05/Main_09点15分02秒_Log.log");
const qint64 kCap = 10485760;

QByteArray Sep(const QByteArray &stamp)
{
    return stamp + kSeparator + '\n';
}

QByteArray Line(const QByteArray &stamp, const QString &strText)
{
    return stamp + EncodeLog(strText) + '\n';
}

// The events that are results or messages with one of the labels.
QStringList Events(const HostResult &r, const QStringList &labels)
{
    QStringList out;
    for (const QString &e : r.events) {
        if (e.startsWith(QLatin1String("= ")) || e.startsWith(QLatin1String("# ")))
            out << e;
        for (const QString &label : labels)
            if (e.startsWith(QLatin1String("D ") + label))
                out << e;
    }
    return out;
}

} // namespace

class TstChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void freshDayFileBytes();
    void recordLine_data();
    void recordLine();
    void newRunAppendsSeparator_data();
    void newRunAppendsSeparator();
    void filesStayOpenUntilUnload();
    void rollOverAtCap_data();
    void rollOverAtCap();
    void rollOversInOneSecondLoseNothing_data();
    void rollOversInOneSecondLoseNothing();
    void newDay_data();
    void newDay();
    void unopenablePath_data();
    void unopenablePath();
    void messagesOfFirstRecord();
    void percentStaysLiteral_data();
    void percentStaysLiteral();
    void noApplicationObject();
    void clockStringsInAnyLocale_data();
    void clockStringsInAnyLocale();
    void clockOfTheHostsZone_data();
    void clockOfTheHostsZone();
    void manyChannelsFewDescriptors();
};

void TstChannel::initTestCase() {}

// All but the last three cases set the clock; those run on any clock, so
// also under Wine.
void TstChannel::init()
{
    const char *szTest = QTest::currentTestFunction();
    if (!HaveFakeTime() && qstrcmp(szTest, "clockStringsInAnyLocale") != 0 && qstrcmp(szTest, "clockOfTheHostsZone") != 0
        && qstrcmp(szTest, "manyChannelsFewDescriptors") != 0)
        QSKIP(NoFakeTimeReason());
}

// A channel's first two records: the separator line and two record lines,
// all from the running clock, each ended by one line feed; nothing else.
void TstChannel::freshDayFileBytes()
{
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 4, "abc"),
                                  Cmd::Write("Main", 6, "xyz")},
                                 kRunning);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    QCOMPARE(ListTree(app.logDir()), (QStringList{kDay, kDay + QStringLiteral("Main_Log.log")}));
    const QByteArray data = ReadAll(app.logDir() + QStringLiteral("2021-03-05/Main_Log.log"));
    const QList<QByteArray> lines = data.split('\n');
    QCOMPARE(lines.size(), 4);
    const QRegularExpression stamp(QStringLiteral("^2021-03-05 09:15:0\\d:\\d\\d\\d"));
    QVERIFY2(stamp.match(DecodeLog(lines[0])).hasMatch(), lines[0].constData());
    QVERIFY2(stamp.match(DecodeLog(lines[2])).hasMatch(), lines[2].constData());
    // The separator and the first record share one clock reading.
    const QByteArray s1 = lines[0].left(23);
    const QByteArray s2 = lines[2].left(23);
    QVERIFY(s1 <= s2);
    QCOMPARE(Sep(s1).size(), 113);
    QCOMPARE(data, Sep(s1) + Line(s1, QStringLiteral(" √操作：abc"))
                       + Line(s2, QStringLiteral(" +普通：xyz")));
}

void TstChannel::recordLine_data()
{
    QTest::addColumn<int>("nType");
    QTest::addColumn<QString>("strText"); // as sent; null for a null pointer
    QTest::addColumn<QString>("strLine"); // after the time stamp

    QTest::newRow("0 all") << 0 << "t" << "  t";
    QTest::newRow("2 error") << 2 << "t" << " ×错误：t";
    QTest::newRow("3 file") << 3 << "t" << "  t";
    QTest::newRow("4 operator") << 4 << "t" << " √操作：t";
    QTest::newRow("5 key") << 5 << "t" << " *按键：t";
    QTest::newRow("6 common") << 6 << "t" << " +普通：t";
    QTest::newRow("7 outside") << 7 << "t" << "  t";
    QTest::newRow("-1 negative") << -1 << "t" << "  t";
    QTest::newRow("int max") << 2147483647 << "t" << "  t";
    QTest::newRow("empty text, 4") << 4 << QStringLiteral("") << " √操作：";
    QTest::newRow("empty text, 0") << 0 << QStringLiteral("") << "  ";
    QTest::newRow("null text") << 6 << QString() << " +普通：";
    QTest::newRow("line feed in text") << 4 << "a\nb" << " √操作：a\nb";
    QTest::newRow("wide text") << 5 << "中文 é" << " *按键：中文 é";
    QTest::newRow("trailing blanks") << 4 << "x  " << " √操作：x  ";
}

// Every type but the debug one reaches the operation log, with its prefix
// and the text unchanged.
void TstChannel::recordLine()
{
    QFETCH(int, nType);
    QFETCH(QString, strText);
    QFETCH(QString, strLine);
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", nType, strText.isNull() ? Cmd::Null() : Cmd::Arg(strText))},
                                 kFrozen);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1}));
    QCOMPARE(ReadAll(app.logDir() + kDay + QStringLiteral("Main_Log.log")),
             Sep(kStamp) + Line(kStamp, strLine));
}

void TstChannel::newRunAppendsSeparator_data()
{
    QTest::addColumn<bool>("bSameProcess");
    QTest::newRow("second host process") << false;
    QTest::newRow("library unloaded and loaded again") << true;
}

// Each load of the library starts its first record in the day file with a
// separator line after the old lines; nothing is lost.
void TstChannel::newRunAppendsSeparator()
{
    QFETCH(bool, bSameProcess);
    HostApp app;
    QVERIFY(app.isValid());
    const QStringList first{Cmd::Init("Main"), Cmd::Write("Main", 4, "a")};
    const QStringList second{Cmd::Init("Main"), Cmd::Write("Main", 0, "b")};
    QByteArray stamp2 = kStamp;
    if (bSameProcess) {
        const HostResult r = app.run(first + QStringList{Cmd::Unload()} + second, kFrozen);
        QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));
    } else {
        QCOMPARE(app.run(first, kFrozen).results, (QList<int>{1, 1}));
        QCOMPARE(app.run(second, QStringLiteral("2021-03-05 17:00:01")).results, (QList<int>{1, 1}));
        stamp2 = "2021-03-05 17:00:01:000";
    }
    QCOMPARE(ReadAll(app.logDir() + kDay + QStringLiteral("Main_Log.log")),
             Sep(kStamp) + Line(kStamp, QStringLiteral(" √操作：a"))
                 + Sep(stamp2) + Line(stamp2, QStringLiteral("  b")));
}

// The file stays open between records (one descriptor, two channels two
// descriptors) and the unload closes it.
void TstChannel::filesStayOpenUntilUnload()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strMain = app.logDir() + kDay + QStringLiteral("Main_Log.log");
    const QString strSrv = app.logDir() + kDay + QStringLiteral("Srv_09点15分02秒_Log_frist.log");
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::InitEx("Srv", 1),
                                  Cmd::WriteN(3, "Main", 4, "m{i}"),
                                  Cmd::WriteN(3, "Srv", 4, "s{i}"),
                                  Cmd::Fds(app.logDir()),
                                  Cmd::Echo("unload"),
                                  Cmd::Unload(),
                                  Cmd::Fds(app.logDir())},
                                 kFrozen);
    QCOMPARE(r.exitCode, 0);
    QStringList before, after;
    bool bUnloaded = false;
    for (const QString &e : r.events) {
        if (e == QLatin1String("# unload"))
            bUnloaded = true;
        else if (e.startsWith(QLatin1String("# fd ")))
            (bUnloaded ? after : before) << e.mid(5);
    }
    before.sort();
    QCOMPARE(before, (QStringList{strMain, strSrv}));
    QCOMPARE(after, QStringList());
    QCOMPARE(ReadAll(strMain), Sep(kStamp) + Line(kStamp, QStringLiteral(" √操作：m0"))
                                   + Line(kStamp, QStringLiteral(" √操作：m1"))
                                   + Line(kStamp, QStringLiteral(" √操作：m2")));
    QCOMPARE(ReadAll(strSrv), Line(kStamp, QStringLiteral(" √操作：s0"))
                                  + Line(kStamp, QStringLiteral(" √操作：s1"))
                                  + Line(kStamp, QStringLiteral(" √操作：s2")));
}

void TstChannel::rollOverAtCap_data()
{
    QTest::addColumn<int>("nServerLog");
    QTest::addColumn<qint64>("nSize"); // of the file as the second record arrives
    QTest::addColumn<bool>("bAtCap");
    QTest::newRow("normal, one byte below") << 0 << (kCap - 1) << false;
    QTest::newRow("normal, at the cap") << 0 << kCap << true;
    QTest::newRow("normal, past the cap") << 0 << (kCap + 4096) << true;
    QTest::newRow("timed, one byte below") << 1 << (kCap - 1) << false;
    QTest::newRow("timed, at the cap") << 1 << kCap << true;
}

// The day file is planted so that the first record of the run (which opens
// it, adding the separator in the normal variant) brings it to nSize; the
// second record then meets that size.
void TstChannel::rollOverAtCap()
{
    QFETCH(int, nServerLog);
    QFETCH(qint64, nSize);
    QFETCH(bool, bAtCap);
    const bool bTimed = nServerLog != 0;
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir() + kDay));
    const QByteArray first = (bTimed ? QByteArray() : Sep(kStamp)) + Line(kStamp, QStringLiteral("  a"));
    const QByteArray second = Line(kStamp, QStringLiteral("  b"));
    const QString strFile = app.logDir() + (bTimed ? kTimedFirst : kDay + QStringLiteral("Main_Log.log"));
    const QString strStamped = app.logDir() + kStampedName;
    QVERIFY(MakeFileOfSize(strFile, nSize - first.size()));
    const QByteArray planted = ReadAll(strFile);

    const HostResult r = app.run({Cmd::InitEx("Main", nServerLog),
                                  Cmd::Write("Main", 0, "a"),
                                  Cmd::Write("Main", 0, "b")},
                                 kFrozen);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    const QStringList tree = ListTree(app.logDir());
    if (!bAtCap) {
        QCOMPARE(tree, (QStringList{kDay, strFile.mid(app.logDir().size())}));
        QCOMPARE(ReadAll(strFile), planted + first + second);
        QCOMPARE(r.count(QStringLiteral("清空文件：") + strFile), 0);
    } else if (!bTimed) {
        // The full file moves to the stamped name; the day file starts
        // again with the record alone.
        QCOMPARE(tree, (QStringList{kDay, kStampedName, kDay + QStringLiteral("Main_Log.log")}));
        QCOMPARE(ReadAll(strStamped), planted + first);
        QCOMPARE(ReadAll(strFile), second);
        QCOMPARE(r.count(QStringLiteral("清空文件：") + strFile), 1);
        QCOMPARE(r.count(QStringLiteral("日志路径：") + strStamped), 1);
    } else {
        // The full file stays as it is; the record begins a stamped file.
        QCOMPARE(tree, (QStringList{kDay, kStampedName, kTimedFirst}));
        QCOMPARE(ReadAll(strFile), planted + first);
        QCOMPARE(ReadAll(strStamped), second);
        QCOMPARE(r.count(QStringLiteral("清空文件：") + strFile), 0);
        QCOMPARE(r.count(QStringLiteral("日志路径：") + strStamped), 1);
    }
}

// Records of 1 MiB on a frozen clock, three caps within one clock second.
// Normal variant: the roll-overs take the backup names "", "_2", "_3".
// Timed variant: after the first file, the files begun at the cap take the
// stamped name, then "_2", "_3"; none is taken up again once full (it would
// pass the cap, and each record would reopen it), and "日志路径：" names
// each once. Either way the files hold every byte once, in order, and each
// full one reached the cap by its last line.
void TstChannel::rollOversInOneSecondLoseNothing_data()
{
    QTest::addColumn<int>("nServerLog");
    QTest::newRow("normal") << 0;
    QTest::newRow("timed") << 1;
}

void TstChannel::rollOversInOneSecondLoseNothing()
{
    QFETCH(int, nServerLog);
    HostApp app;
    QVERIFY(app.isValid());
    const int nRecords = 32;
    const QByteArray big(1 << 20, 'y');
    const HostResult r = app.run({Cmd::InitEx("Main", nServerLog),
                                  Cmd::WriteN(nRecords, "Main", 0, QStringLiteral("r{i}:") + QString::fromLatin1(big))},
                                 kFrozen);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, nRecords}));

    const QString strBak = QStringLiteral("2021-03-05/Main_09点15分02秒_Log");
    QStringList names{strBak + QStringLiteral(".log"), strBak + QStringLiteral("_2.log"), strBak + QStringLiteral("_3.log")};
    const QString strDayFile = kDay + QStringLiteral("Main_Log.log");
    if (nServerLog)
        names.prepend(kTimedFirst);
    else
        names.append(strDayFile);
    QStringList expectTree = names;
    expectTree << kDay;
    expectTree.sort();
    QCOMPARE(ListTree(app.logDir()), expectTree);

    QByteArray expect = nServerLog ? QByteArray() : Sep(kStamp);
    for (int i = 0; i < nRecords; ++i)
        expect += kStamp + "  r" + QByteArray::number(i) + ':' + big + '\n';
    QByteArray all;
    for (const QString &strName : names) {
        const QByteArray data = ReadAll(app.logDir() + strName);
        QVERIFY2(data.endsWith('\n'), qPrintable(strName));
        if (strName != names.last())
            QVERIFY2(data.size() >= kCap && data.size() - big.size() - 40 < kCap, qPrintable(strName));
        all += data;
        if (nServerLog)
            QCOMPARE(r.count(QStringLiteral("日志路径：") + app.logDir() + strName), 1);
    }
    QCOMPARE(all.size(), expect.size());
    QVERIFY(all == expect);
    if (nServerLog)
        QCOMPARE(r.texts().filter(QStringLiteral("日志路径：")).size(), names.size());
    QCOMPARE(r.texts().filter(QStringLiteral("清空文件：")).size(), nServerLog ? 0 : 3);
    QCOMPARE(r.count(QStringLiteral("清空文件：") + app.logDir() + strDayFile), nServerLog ? 0 : 3);
}

void TstChannel::newDay_data()
{
    QTest::addColumn<int>("nServerLog");
    QTest::addColumn<bool>("bOldFull");
    QTest::newRow("normal") << 0 << false;
    QTest::newRow("normal, old file full") << 0 << true;
    QTest::newRow("timed") << 1 << false;
}

// The clock starts at 23:59:58 and a record after midnight goes to the new
// day's folder, without a separator; a full file of the old day is left as
// it is rather than rolled over into the new day.
void TstChannel::newDay()
{
    QFETCH(int, nServerLog);
    QFETCH(bool, bOldFull);
    HostApp app;
    QVERIFY(app.isValid());
    const QString strOld = app.logDir() + QStringLiteral("2021-03-05/Main_Log.log");
    QByteArray planted;
    if (bOldFull) {
        QVERIFY(QDir().mkpath(app.logDir() + kDay));
        QVERIFY(MakeFileOfSize(strOld, kCap));
        planted = ReadAll(strOld);
    }
    const HostResult r = app.run({Cmd::InitEx("Main", nServerLog),
                                  Cmd::Write("Main", 4, "old"),
                                  Cmd::Sleep(2500),
                                  Cmd::Write("Main", 4, "new")},
                                 QStringLiteral("@2021-03-05 23:59:58"));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));

    const QStringList tree = ListTree(app.logDir());
    QCOMPARE(tree.size(), 4);
    QCOMPARE(tree[0], kDay);
    QCOMPARE(tree[2], QStringLiteral("2021-03-06/"));
    const QString strOldName = tree[1];
    const QString strNewName = tree[3];
    if (nServerLog == 0) {
        QCOMPARE(strOldName, QStringLiteral("2021-03-05/Main_Log.log"));
        QCOMPARE(strNewName, QStringLiteral("2021-03-06/Main_Log.log"));
    } else {
        QVERIFY2(QRegularExpression(QStringLiteral("^2021-03-05/Main_23点59分5[89]秒_Log_frist\\.log$"))
                     .match(strOldName).hasMatch(), qPrintable(strOldName));
        QVERIFY2(QRegularExpression(QStringLiteral("^2021-03-06/Main_00点00分0\\d秒_Log\\.log$"))
                     .match(strNewName).hasMatch(), qPrintable(strNewName));
    }

    const QByteArray oldData = ReadAll(app.logDir() + strOldName);
    const QByteArray newData = ReadAll(app.logDir() + strNewName);
    QVERIFY(oldData.startsWith(planted));
    const QByteArray s1 = oldData.mid(planted.size(), 23);
    const QByteArray s2 = newData.left(23);
    QVERIFY2(s1.startsWith("2021-03-05 23:59:5"), s1.constData());
    QVERIFY2(s2.startsWith("2021-03-06 00:00:0"), s2.constData());
    QCOMPARE(oldData, planted + (nServerLog == 0 ? Sep(s1) : QByteArray())
                          + Line(s1, QStringLiteral(" √操作：old")));
    QCOMPARE(newData, Line(s2, QStringLiteral(" √操作：new")));
    QCOMPARE(r.count(QStringLiteral("创建文件夹：") + app.logDir() + QStringLiteral("2021-03-06/")), 1);
    QCOMPARE(r.count(QStringLiteral("日志路径：") + app.logDir() + strNewName), 1);
    QCOMPARE(r.count(QStringLiteral("清空文件：") + strOld), 0);
}

void TstChannel::unopenablePath_data()
{
    QTest::addColumn<int>("nServerLog");
    QTest::newRow("normal") << 0;
    QTest::newRow("timed") << 1;
}

// A folder in place of the file: each record fails with result 0 and the
// message; once the folder is gone the next record opens the file, led by a
// separator in the normal variant (a first successful open).
void TstChannel::unopenablePath()
{
    QFETCH(int, nServerLog);
    HostApp app;
    QVERIFY(app.isValid());
    const QString strFile = app.logDir() + (nServerLog ? kTimedFirst : kDay + QStringLiteral("Main_Log.log"));
    QVERIFY(QDir().mkpath(strFile));
    const HostResult r = app.run({Cmd::InitEx("Main", nServerLog),
                                  Cmd::Write("Main", 4, "a"),
                                  Cmd::Write("Main", 6, "b"),
                                  Cmd::Remove(strFile),
                                  Cmd::Write("Main", 4, "c")},
                                 kFrozen);
    QCOMPARE(r.exitCode, 0);
    const QString strFail = QStringLiteral("文件打开失败：") + strFile;
    QCOMPARE(Events(r, {QStringLiteral("文件打开失败：")}),
             (QStringList{QStringLiteral("= 1"),
                          QStringLiteral("D ") + strFail, QStringLiteral("= 0"),
                          QStringLiteral("D ") + strFail, QStringLiteral("= 0"),
                          QStringLiteral("= 1")}));
    QCOMPARE(ReadAll(strFile), (nServerLog ? QByteArray() : Sep(kStamp))
                                   + Line(kStamp, QStringLiteral(" √操作：c")));
}

// The messages of a channel's first record, their exact text and their
// source context; later records emit none.
void TstChannel::messagesOfFirstRecord()
{
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Echo("first"),
                                  Cmd::Write("Main", 4, "a"),
                                  Cmd::Echo("second"),
                                  Cmd::Write("Main", 4, "b")},
                                 kFrozen);
    QCOMPARE(r.exitCode, 0);
    // The log root is made at load.
    QCOMPARE(r.messages.value(0).text, QStringLiteral("创建文件夹：") + app.logDir());
    const int nFirst = r.events.indexOf(QStringLiteral("# first"));
    QVERIFY(nFirst >= 0);
    const QString strDayDir = app.logDir() + kDay;
    QCOMPARE(r.events.mid(nFirst),
             (QStringList{QStringLiteral("# first"),
                          QStringLiteral("D 创建文件夹：") + strDayDir,
                          QStringLiteral("D 日志路径：") + strDayDir + QStringLiteral("Main_Log.log"),
                          QStringLiteral("= 1"),
                          QStringLiteral("# second"),
                          QStringLiteral("= 1")}));
    for (const HostMessage &m : r.messages) {
        QCOMPARE(m.type, QLatin1Char('D'));
        QVERIFY2(m.file.endsWith(QLatin1String(".cpp")), qPrintable(m.file));
        QVERIFY2(m.line > 0, qPrintable(m.text));
        QVERIFY2(!m.function.isEmpty(), qPrintable(m.text));
    }
    const HostMessage path = r.messages[r.messages.size() - 1];
    QVERIFY2(path.file.endsWith(QLatin1String("channel/paths.cpp")), qPrintable(path.file));
    QVERIFY2(path.function.contains(QLatin1String("GetLogPath")), qPrintable(path.function));
    QVERIFY2(r.messages[0].function.contains(QLatin1String("CreateDir")), qPrintable(r.messages[0].function));
}

void TstChannel::percentStaysLiteral_data()
{
    QTest::addColumn<int>("nServerLog");
    QTest::addColumn<QString>("strName"); // below the log root
    QTest::newRow("normal") << 0 << "2021-03-05/n%1x%2_Log.log";
    QTest::newRow("timed") << 1 << "2021-03-05/n%1x%2_09点15分02秒_Log_frist.log";
}

// "%" and a digit in the application folder and in the channel name stand
// for themselves in the paths.
void TstChannel::percentStaysLiteral()
{
    QFETCH(int, nServerLog);
    QFETCH(QString, strName);
    HostApp app(QStringLiteral("a%1b%2"));
    QVERIFY(app.isValid());
    QVERIFY(app.logDir().contains(QLatin1String("/a%1b%2/Log/")));
    const HostResult r = app.run({Cmd::InitEx("n%1x%2", nServerLog), Cmd::Write("n%1x%2", 4, "%1")},
                                 kFrozen);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1}));
    QCOMPARE(ListTree(app.logDir()), (QStringList{kDay, strName}));
    QCOMPARE(ReadAll(app.logDir() + strName), (nServerLog ? QByteArray() : Sep(kStamp))
                                                  + Line(kStamp, QStringLiteral(" √操作：%1")));
    QCOMPARE(r.count(QStringLiteral("日志路径：") + app.logDir() + strName), 1);
}

// Loaded before the host makes its Qt application object, the library puts
// the log tree beside the executable.
void TstChannel::noApplicationObject()
{
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::Init("Main"), Cmd::Write("Main", 4, "a")},
                                 kFrozen, {QStringLiteral("--no-app")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1}));
    QCOMPARE(r.messages.value(0).text, QStringLiteral("创建文件夹：") + app.logDir());
    QCOMPARE(ReadAll(app.logDir() + kDay + QStringLiteral("Main_Log.log")),
             Sep(kStamp) + Line(kStamp, QStringLiteral(" √操作：a")));
}

// Qt 5 formats dates with the system locale's digits; the library's stamps,
// day folders and file names use ASCII digits in every locale, through
// every writer and on both paths a record's text can take, and the sweep
// still finds the day folders.
void TstChannel::clockStringsInAnyLocale_data()
{
    QTest::addColumn<QString>("strLocale");
    QTest::newRow("Arabic-Indic digits") << "ar_EG.UTF-8";
    QTest::newRow("Persian digits") << "fa_IR.UTF-8";
}

void TstChannel::clockStringsInAnyLocale()
{
    QFETCH(QString, strLocale);
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir() + QStringLiteral("2000-01-01")));
    QVERIFY(WriteAll(app.logDir() + QStringLiteral("2000-01-01/Main_Log.log"), "old\n"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), strLocale);
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::InitEx("Timed", 1),
                                  Cmd::Write("Main", 4, "plain"),
                                  Cmd::Write("Main", 4, Cmd::Bytes("bad \xff")),
                                  Cmd::Write("Timed", 4, "timed"),
                                  Cmd::FileLog(strDirect, "direct")},
                                 Running(), {}, env);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1, 1}));

    const QRegularExpression reDay(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}/$"));
    const QRegularExpression reTimed(QStringLiteral("^Timed_[0-9]{2}点[0-9]{2}分[0-9]{2}秒_Log_frist\\.log$"));
    const QStringList tree = ListTree(app.logDir());
    QCOMPARE(tree.size(), 3); // the old folder is gone, today's holds the two files
    QVERIFY2(reDay.match(tree[0]).hasMatch(), qPrintable(tree.join(QLatin1Char(' '))));
    const QString strDay = tree[0].chopped(1);
    QCOMPARE(tree[1], tree[0] + QStringLiteral("Main_Log.log"));
    QVERIFY2(reTimed.match(tree[2].mid(tree[0].size())).hasMatch(), qPrintable(tree[2]));
    QCOMPARE(r.count(QStringLiteral("删除日志时间：") + strDay), 1);

    const QList<QByteArray> lines = ReadAll(app.logDir() + tree[1]).split('\n')
                                  + ReadAll(app.logDir() + tree[2]).split('\n')
                                  + ReadAll(strDirect).split('\n');
    QCOMPARE(lines.size(), 8); // 3 + 1 + 1 lines and an empty part after each file's last line feed
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        QVERIFY2(IsStamp(line), line.toHex(' ').constData());
        QCOMPARE(line.left(10), strDay.toLatin1());
    }
}

void TstChannel::clockOfTheHostsZone_data()
{
    QTest::addColumn<QString>("strTz");
    QTest::newRow("UTC") << "UTC";
    QTest::newRow("Asia/Shanghai") << "Asia/Shanghai";
    QTest::newRow("America/St_Johns") << "America/St_Johns";
    QTest::newRow("CST-8") << "CST-8";
}

// The stamps show the time QDateTime::currentDateTime() shows the host,
// whatever TZ holds (on Windows the C runtime reads TZ its own way, while
// the local time is the system zone's).
void TstChannel::clockOfTheHostsZone()
{
    QFETCH(QString, strTz);
    HostApp app;
    QVERIFY(app.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), strTz);
    const HostResult r = app.run({Cmd::Init("Main"), Cmd::Now(), Cmd::Write("Main", 4, "a"), Cmd::Now()},
                                 QString(), {}, env);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1}));
    QStringList nows;
    for (const QString &e : r.events)
        if (e.startsWith(QLatin1String("# now ")))
            nows << e.mid(6);
    QCOMPARE(nows.size(), 2);
    const QString strDay = OnlyDayFolder(app.logDir());
    const QList<QByteArray> lines = ReadAll(app.logDir() + strDay + QStringLiteral("/Main_Log.log")).split('\n');
    QCOMPARE(lines.size(), 3); // the separator, the record, nothing after the last line feed
    const QString strStamp = QString::fromLatin1(lines[1].left(23));
    QVERIFY2(nows[0] <= strStamp && strStamp <= nows[1], qPrintable(nows[0] + QLatin1String(" / ") + strStamp + QLatin1String(" / ") + nows[1]));
    QCOMPARE(strDay, strStamp.left(10));
}

// 600 channels writing error records in turn (an operation log and an error
// log each: 1200 files) under a limit of 1024 descriptors: the library holds
// at most a quarter of them (at most 256, on Windows too), closing the files
// used longest ago and opening them again at their next record, without a
// separator line (that line marks a file the library began). Every result
// 1, every record once in its day file and in its error log, each day file
// with its separator as its first line and no other, and the host can still
// open 50 files of its own.
void TstChannel::manyChannelsFewDescriptors()
{
    HostApp app;
    QVERIFY(app.isValid());
    const int nChannels = 600, nRounds = 3;
    const auto name = [](int c) { return QStringLiteral("C%1").arg(c); };
    QStringList script{Cmd::NoFile(1024)};
    for (int c = 0; c < nChannels; ++c)
        script << Cmd::InitEx(name(c), 0);
    for (int n = 0; n < nRounds; ++n) {
        for (int c = 0; c < nChannels; ++c)
            script << Cmd::Write(name(c), 2, QStringLiteral("r%1").arg(n));
        script << Cmd::Fds(app.logDir());
    }
    script << Cmd::OpenFiles(50);
    const QString strDay = Today();
    const HostResult r = app.run(script, Running());
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QList<int> expected;
    for (int i = 0; i < 1 + nChannels + nChannels * nRounds; ++i)
        expected << 1;
    expected << 50;
    QCOMPARE(r.results, expected);
    // Linux (fds): never more open than the bound.
    int nOpen = 0, nMost = 0;
    for (const QString &e : r.events) {
        if (e.startsWith(QLatin1String("# fd ")))
            ++nOpen;
        else if (e.startsWith(QLatin1String("= ")))
            nMost = qMax(nMost, nOpen), nOpen = 0;
    }
    nMost = qMax(nMost, nOpen);
    qInfo("at most %d log files open after a round", nMost);
    QVERIFY2(nMost <= 256, qPrintable(QString::number(nMost)));

    QStringList wrong;
    QStringList records;
    for (int n = 0; n < nRounds; ++n)
        records << QStringLiteral(" ×错误：r%1").arg(n);
    for (int c = 0; c < nChannels && wrong.size() < 10; ++c) {
        const QStringList day = Texts(app.logDir() + strDay + name(c) + QStringLiteral("_Log.log"));
        const QStringList err = Texts(app.logDir() + name(c) + QStringLiteral("_Error.log"));
        if (day != QStringList{kSeparatorText} + records)
            wrong << name(c) + QStringLiteral(" day file: ") + day.join(QLatin1Char('|'));
        if (err != records)
            wrong << name(c) + QStringLiteral(" error log: ") + err.join(QLatin1Char('|'));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    QCOMPARE(ListTree(app.logDir()).size(), 1 + 2 * nChannels);
}

QTEST_GUILESS_MAIN(TstChannel)
#include "tst_channel.moc"
