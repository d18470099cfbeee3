// zqlog-cat, the reader: trees written by the library through the test host
// (both variants, debug files, roll-over, a new day, following a live
// host), and small planted trees for what a host run cannot easily produce
// (multi-line records beside backups, stray lines, other codecs).
#include "hostrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextCodec>
#include <QtTest>

#ifndef ZQLOG_CAT_PATH
#error "ZQLOG_CAT_PATH must name the built reader"
#endif

namespace {

struct Rec {
    QString time;
    int type = -1;
    QString text;
    QString file;
};

struct CatResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QList<Rec> recs; // with --json
};

QList<Rec> ParseJson(const QByteArray &out)
{
    QList<Rec> recs;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError e;
        const QJsonObject o = QJsonDocument::fromJson(line, &e).object();
        if (e.error != QJsonParseError::NoError) {
            qWarning("not JSON: %s", line.constData());
            recs << Rec();
            continue;
        }
        // The keys in this order, as documented.
        if (!line.startsWith("{\"time\":") || !line.contains(",\"type\":") || !line.contains(",\"text\":")
            || !line.contains(",\"file\":"))
            qWarning("keys out of order: %s", line.constData());
        Rec r;
        r.time = o.value(QStringLiteral("time")).toString();
        r.type = o.value(QStringLiteral("type")).toInt(-1);
        r.text = o.value(QStringLiteral("text")).toString();
        r.file = o.value(QStringLiteral("file")).toString();
        recs << r;
    }
    return recs;
}

QProcessEnvironment CatEnv()
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    e.remove(QStringLiteral("LC_ALL"));
    return e;
}

CatResult Cat(const QStringList &args)
{
    CatResult r;
    QProcess p;
    p.setProcessEnvironment(CatEnv());
    p.start(QStringLiteral(ZQLOG_CAT_PATH), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
#ifdef Q_OS_WIN
    // A Windows program's standard output is in text mode.
    r.out.replace("\r\n", "\n");
#endif
    r.err = p.readAllStandardError();
    if (args.contains(QStringLiteral("--json")))
        r.recs = ParseJson(r.out);
    return r;
}

QStringList Texts(const QList<Rec> &recs)
{
    QStringList out;
    for (const Rec &r : recs)
        out << r.text;
    return out;
}

QString U(const char *s) { return QString::fromUtf8(s); }

// Writes a file as the library would (or in codec), making its folder.
void Plant(const QString &strPath, const QString &strText, QTextCodec *codec = nullptr)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    WriteAll(strPath, codec ? codec->fromUnicode(strText) : EncodeLog(strText));
}

// A follower: zqlog-cat --follow, read as it prints.
class Follower
{
public:
    explicit Follower(const QStringList &args)
    {
        m_proc.setProcessEnvironment(CatEnv());
        m_proc.start(QStringLiteral(ZQLOG_CAT_PATH),
                     QStringList{QStringLiteral("--follow"), QStringLiteral("--interval"),
                                 QStringLiteral("50"), QStringLiteral("--json")} + args);
        m_proc.waitForStarted(10000);
    }
    ~Follower()
    {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    // Waits until n records in all have been printed (or the time is up).
    QList<Rec> waitFor(int n, int nMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (ParseJson(m_out).size() < n && t.elapsed() < nMs) {
            m_proc.waitForReadyRead(100);
            m_out += m_proc.readAllStandardOutput();
        }
        return ParseJson(m_out);
    }
    // What came out within nMs, waiting the whole time.
    QList<Rec> settle(int nMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < nMs) {
            m_proc.waitForReadyRead(50);
            m_out += m_proc.readAllStandardOutput();
        }
        return ParseJson(m_out);
    }

private:
    QProcess m_proc;
    QByteArray m_out;
};

bool Append(const QString &strPath, const QByteArray &data)
{
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return f.write(data) == data.size();
}

} // namespace

class TstReader : public QObject
{
    Q_OBJECT

private slots:
    void bothVariantsFromHost();
    void daysAndRanges();
    void rollOverFromHost();
    void plantedMultiLineAndBackups();
    void prefixes_data();
    void prefixes();
    void errorLogOnlyOnRequest();
    void codecOption();
    void badArguments_data();
    void badArguments();
    void followPlanted();
    void followLiveHost();
};

// Normal and timed channels, debug records in their own files, every type,
// a multi-line and a Chinese text: the reader gives back exactly what the
// host sent, in order, with the type decoded.
void TstReader::bothVariantsFromHost()
{
    const bool bFake = HaveFakeTime();
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nDebug=1\nMergeDebugLog=0\nLogSaveDay=36500\n");
    QStringList script;
    script << Cmd::InitEx("Main", 0) << Cmd::InitEx("Srv", 1);
    const QList<QPair<int, QString>> sent = {
        {4, QStringLiteral("op")}, {1, QStringLiteral("dbg one")}, {6, U("普通 text")},
        {2, QStringLiteral("bad")}, {5, QStringLiteral("F5")}, {0, QStringLiteral("zero")},
        {3, QStringLiteral("three")}, {9, QStringLiteral("nine")},
        {4, QStringLiteral("line one\nline two\n  indented")}, {1, QStringLiteral("dbg two")},
        {6, QString()},
    };
    for (const auto &s : sent) {
        script << Cmd::Write("Main", s.first, s.second);
        script << Cmd::Write("Srv", s.first, s.second);
        script << Cmd::Sleep(3); // distinct milliseconds
    }
    const HostResult hr = app.run(script, bFake ? kRunning : QString());
    QCOMPARE(hr.exitCode, 0);
    // Without faketime the host ran on the wall clock: its one day.
    const QString strDay = bFake ? kDay.left(10) : OnlyDayFolder(app.logDir());
    QVERIFY2(!strDay.isEmpty(), qPrintable(ListTree(app.logDir()).join(QLatin1Char(' '))));

    for (const QString &name : {QStringLiteral("Main"), QStringLiteral("Srv")}) {
        const CatResult r = Cat({QStringLiteral("--json"), app.appDir(), name});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.recs.size(), sent.size());
        for (int i = 0; i < sent.size(); ++i) {
            const int nType = sent[i].first == 3 || sent[i].first > 6 ? 0 : sent[i].first;
            QCOMPARE(r.recs[i].type, nType);
            QCOMPARE(r.recs[i].text, sent[i].second);
            QVERIFY(r.recs[i].time.startsWith(bFake ? QStringLiteral("2021-03-05 09:15:0") : strDay));
            if (i > 0)
                QVERIFY(r.recs[i - 1].time <= r.recs[i].time);
            // Debug records come from the debug files, the rest from the log.
            const bool bDebug = r.recs[i].file.contains(QStringLiteral("_Debug"));
            QCOMPARE(bDebug, nType == 1);
            QVERIFY2(r.recs[i].file.startsWith(strDay + QLatin1Char('/') + name + QLatin1Char('_')),
                     qPrintable(r.recs[i].file));
        }
        if (name == QStringLiteral("Srv"))
            QVERIFY(r.recs[0].file.endsWith(QStringLiteral("_Log_frist.log")));
        else
            QCOMPARE(r.recs[0].file, strDay + QStringLiteral("/Main_Log.log"));

        // Plain output: the records' lines as the files hold them, without
        // the separator lines.
        const CatResult plain = Cat({app.appDir(), name});
        QCOMPARE(plain.exitCode, 0);
        QByteArray expected;
        for (const Rec &rec : r.recs) {
            static const QMap<int, QString> prefix = {
                {0, QStringLiteral("  ")}, {1, U(" ~调试：")}, {2, U(" ×错误：")},
                {4, U(" √操作：")}, {5, U(" *按键：")}, {6, U(" +普通：")}};
            const QByteArray line = EncodeLog(rec.time + prefix.value(rec.type) + rec.text + QLatin1Char('\n'));
            // "file" names the file that holds the record.
            QVERIFY2(ReadAll(app.logDir() + rec.file).contains(line), qPrintable(rec.file));
            expected += line;
        }
        QCOMPARE(plain.out, expected);
        QVERIFY(!plain.out.contains("====="));
    }
    // The Log folder itself may be named as well.
    const CatResult viaLog = Cat({QStringLiteral("--json"), app.logDir(), QStringLiteral("Main")});
    QCOMPARE(viaLog.recs.size(), sent.size());
}

// Three runs of the host on three days: records in time order across the
// day folders; --from and --to pick days; --type picks types.
void TstReader::daysAndRanges()
{
    if (!HaveFakeTime())
        QSKIP(NoFakeTimeReason());
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nDebug=1\nLogSaveDay=36500\n");
    // Run out of order: the day folders, not the runs, decide the order.
    const QStringList days = {QStringLiteral("2021-03-07"), QStringLiteral("2021-03-05"), QStringLiteral("2021-03-06")};
    for (const QString &day : days) {
        const HostResult hr = app.run({Cmd::Init("Main"),
                                       Cmd::Write("Main", 4, QStringLiteral("op ") + day),
                                       Cmd::Write("Main", 1, QStringLiteral("debug ") + day),
                                       Cmd::Write("Main", 2, QStringLiteral("error ") + day)},
                                      QLatin1Char('@') + day + QStringLiteral(" 12:00:00"));
        QCOMPARE(hr.exitCode, 0);
    }
    const CatResult all = Cat({QStringLiteral("--json"), app.appDir(), QStringLiteral("Main")});
    QCOMPARE(all.exitCode, 0);
    QStringList expected;
    for (const char *d : {"2021-03-05", "2021-03-06", "2021-03-07"})
        expected << U("op ") + U(d) << U("debug ") + U(d) << U("error ") + U(d);
    QCOMPARE(Texts(all.recs), expected);

    const CatResult mid = Cat({QStringLiteral("--json"), QStringLiteral("--from"), QStringLiteral("2021-03-06"),
                               QStringLiteral("--to"), QStringLiteral("2021-03-06"), app.appDir(), QStringLiteral("Main")});
    QCOMPARE(Texts(mid.recs), expected.mid(3, 3));
    const CatResult from = Cat({QStringLiteral("--json"), QStringLiteral("--from"), QStringLiteral("2021-03-06"),
                                app.appDir(), QStringLiteral("Main")});
    QCOMPARE(Texts(from.recs), expected.mid(3));
    const CatResult to = Cat({QStringLiteral("--json"), QStringLiteral("--to"), QStringLiteral("2021-03-05"),
                              app.appDir(), QStringLiteral("Main")});
    QCOMPARE(Texts(to.recs), expected.mid(0, 3));
    const CatResult types = Cat({QStringLiteral("--json"), QStringLiteral("--type"), QStringLiteral("error,1"),
                                 app.appDir(), QStringLiteral("Main")});
    QCOMPARE(Texts(types.recs), (QStringList{expected[1], expected[2], expected[4], expected[5], expected[7], expected[8]}));
    const CatResult none = Cat({QStringLiteral("--json"), QStringLiteral("--from"), QStringLiteral("2022-01-01"),
                                app.appDir(), QStringLiteral("Main")});
    QCOMPARE(none.exitCode, 1); // no file in range
    QVERIFY(none.out.isEmpty());
}

// A real roll-over: the full day file is moved to its backup name and
// begun again; the reader shows the records before and after in order.
void TstReader::rollOverFromHost()
{
    const bool bFake = HaveFakeTime();
    HostApp app;
    QVERIFY(app.isValid());
    // A day file just at the cap, made of well-formed records of type 0, in
    // the folder of the day the host's clock will show.
    const QString strDate = bFake ? kDay.left(10) : HostNow().toString(QStringLiteral("yyyy-MM-dd"));
    const QString strDay = app.logDir() + strDate + QLatin1Char('/');
    QDir().mkpath(strDay);
    int nFiller = 0;
    {
        QFile f(strDay + QStringLiteral("Main_Log.log"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray line = strDate.toLatin1() + (bFake ? " 08" : " 00")
                                + ":00:00:000  filler xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
        QByteArray block;
        for (int i = 0; i < 1000; ++i)
            block += line;
        while (f.size() < 10485760) {
            f.write(block);
            nFiller += 1000;
        }
    }
    const HostResult hr = app.run({Cmd::Init("Main"), Cmd::Write("Main", 4, "before"),
                                   Cmd::Write("Main", 4, "after"), Cmd::Write("Main", 4, "last")},
                                  bFake ? kRunning : QString());
    QCOMPARE(hr.exitCode, 0);
    if (!bFake && OnlyDayFolder(app.logDir()) != strDate)
        QSKIP("the wall clock passed midnight during the run");
    QVERIFY2(hr.count(QStringLiteral("清空文件：") + strDay + QStringLiteral("Main_Log.log")) == 1,
             qPrintable(hr.texts().join(QLatin1Char('\n'))));

    const CatResult r = Cat({QStringLiteral("--json"), QStringLiteral("--type"), QStringLiteral("operator"),
                             app.appDir(), QStringLiteral("Main")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Texts(r.recs), (QStringList{QStringLiteral("before"), QStringLiteral("after"), QStringLiteral("last")}));
    const QString strBackup = bFake ? U("Main_09点15分0\\d秒_Log\\.log") : U("Main_\\d\\d点\\d\\d分\\d\\d秒_Log\\.log");
    QVERIFY2(QRegularExpression(QLatin1Char('^') + strDate + QLatin1Char('/') + strBackup + QLatin1Char('$'))
                 .match(r.recs[0].file).hasMatch(),
             qPrintable(r.recs[0].file));
    QCOMPARE(r.recs[1].file, strDate + QStringLiteral("/Main_Log.log"));
    // The filler is all there too, before them.
    const CatResult plain = Cat({QStringLiteral("--type"), QStringLiteral("plain"), app.appDir(), QStringLiteral("Main")});
    QCOMPARE(plain.out.count('\n'), nFiller);
}

// A planted tree: backups with "_2", timed files with "_frist", a debug
// file, records over several lines, lines before a file's first stamp,
// separators, other channels' files and stray files.
void TstReader::plantedMultiLineAndBackups()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString L = dir.path() + QStringLiteral("/Log/");
    const QString d5 = L + QStringLiteral("2021-03-05/");
    Plant(d5 + U("Main_09点00分00秒_Log.log"),
          QStringLiteral("2021-03-05 08:00:00:000") + kSeparatorText + QLatin1Char('\n')
              + U("2021-03-05 08:00:00:000 √操作：a1\n2021-03-05 08:00:00:500 +普通：multi\nsecond line\n\nfourth\n"));
    Plant(d5 + U("Main_09点00分00秒_Log_2.log"), U("2021-03-05 09:00:00:100 √操作：a2\n"));
    Plant(d5 + U("Main_Log.log"), U("stray first\nline\n2021-03-05 09:30:00:000  a3\n")
                                  + QStringLiteral("2021-03-05 10:00:00:000") + kSeparatorText + QLatin1Char('\n')
                                  + U("2021-03-05 10:00:00:000 *按键：a5 no newline at end"));
    Plant(d5 + U("Main_Debug.log"), U("2021-03-05 09:45:00:000 ~调试：a4\n  continued\n"));
    Plant(d5 + U("Main_10点00分00秒_Log_frist.log"), U("2021-03-05 10:00:00:001 √操作：a6\n"));
    // Not Main's: another channel, a prefix of the name, odd names.
    Plant(d5 + U("Main2_Log.log"), U("2021-03-05 09:00:00:000 √操作：other\n"));
    Plant(d5 + U("MainX_Log.log"), U("2021-03-05 09:00:00:000 √操作：other\n"));
    Plant(d5 + U("Main_Log.txt"), U("2021-03-05 09:00:00:000 √操作：other\n"));
    Plant(d5 + U("Main_Logs.log"), U("2021-03-05 09:00:00:000 √操作：other\n"));
    Plant(L + U("not-a-day/Main_Log.log"), U("2021-03-05 09:00:00:000 √操作：other\n"));
    Plant(L + U("2021-02-30/Main_Log.log"), U("2021-03-05 09:00:00:000 √操作：other\n"));
    Plant(L + U("2021-03-06/Main_Log.log"), U("2021-03-06 00:00:00:000 √操作：a7\r\n"));

    const CatResult r = Cat({QStringLiteral("--json"), dir.path(), QStringLiteral("Main")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Texts(r.recs), (QStringList{U("stray first\nline"), U("a1"), U("multi\nsecond line\n\nfourth"),
                                         U("a2"), U("a3"), U("a4\n  continued"), U("a5 no newline at end"),
                                         U("a6"), U("a7\r")}));
    QCOMPARE(r.recs[0].time, QString()); // no stamp before it
    QCOMPARE(r.recs[2].type, 6);
    QCOMPARE(r.recs[2].time, QStringLiteral("2021-03-05 08:00:00:500"));
    QCOMPARE(r.recs[3].file, U("2021-03-05/Main_09点00分00秒_Log_2.log"));
    QCOMPARE(r.recs[5].type, 1);
    QCOMPARE(r.recs[5].file, U("2021-03-05/Main_Debug.log"));
    QCOMPARE(r.recs[6].type, 5);
    QCOMPARE(r.recs[7].file, U("2021-03-05/Main_10点00分00秒_Log_frist.log"));

    // Plain: the lines as they stand, continuation lines included.
    const CatResult plain = Cat({dir.path(), QStringLiteral("Main"), QStringLiteral("--to"), QStringLiteral("2021-03-05"),
                                 QStringLiteral("--type"), QStringLiteral("common,debug")});
    QCOMPARE(DecodeLog(plain.out),
             U("2021-03-05 08:00:00:500 +普通：multi\nsecond line\n\nfourth\n2021-03-05 09:45:00:000 ~调试：a4\n  continued\n"));
    // The stray lines have no day: a date range leaves them out.
    const CatResult ranged = Cat({QStringLiteral("--json"), QStringLiteral("--from"), QStringLiteral("2021-03-05"), dir.path(), QStringLiteral("Main")});
    QCOMPARE(ranged.recs.size(), r.recs.size() - 1);
}

void TstReader::prefixes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("debug") << U(" ~调试：x") << 1 << U("x");
    QTest::newRow("error") << U(" ×错误：x") << 2 << U("x");
    QTest::newRow("operator") << U(" √操作：x") << 4 << U("x");
    QTest::newRow("keydown") << U(" *按键：x") << 5 << U("x");
    QTest::newRow("common") << U(" +普通：x") << 6 << U("x");
    QTest::newRow("plain") << U("  x") << 0 << U("x");
    QTest::newRow("plain, text with a prefix") << U("   √操作：x") << 0 << U(" √操作：x");
    QTest::newRow("empty text") << U(" √操作：") << 4 << QString();
    QTest::newRow("one space, not the library's") << U(" x") << 0 << U("x");
    QTest::newRow("half a prefix") << U(" √操作x") << 0 << U("√操作x");
}

// The type from the prefix; the text is what follows it, unchanged.
void TstReader::prefixes()
{
    QFETCH(QString, line);
    QFETCH(int, type);
    QFETCH(QString, text);
    QTemporaryDir dir;
    Plant(dir.path() + QStringLiteral("/2021-03-05/M_Log.log"), QStringLiteral("2021-03-05 01:02:03:004") + line + QLatin1Char('\n'));
    const CatResult r = Cat({QStringLiteral("--json"), dir.path(), QStringLiteral("M")});
    QCOMPARE(r.recs.size(), 1);
    QCOMPARE(r.recs[0].type, type);
    QCOMPARE(r.recs[0].text, text);
    QCOMPARE(r.recs[0].time, QStringLiteral("2021-03-05 01:02:03:004"));
}

// The error log repeats the operation log's error records: read only with
// --error-log, its backups too, merged into time order across days.
void TstReader::errorLogOnlyOnRequest()
{
    if (!HaveFakeTime())
        QSKIP(NoFakeTimeReason());
    HostApp app;
    QVERIFY(app.isValid());
    for (const char *day : {"@2021-03-05 12:00:00", "@2021-03-06 12:00:00"}) {
        const HostResult hr = app.run({Cmd::Init("Main"), Cmd::Write("Main", 2, QStringLiteral("err ") + U(day).mid(1, 10)),
                                       Cmd::Write("Main", 4, QStringLiteral("op ") + U(day).mid(1, 10))}, U(day));
        QCOMPARE(hr.exitCode, 0);
    }
    QVERIFY(QFile::exists(app.logDir() + QStringLiteral("Main_Error.log")));
    Plant(app.logDir() + U("Main_Error_01点00分00秒_2.log"), U("2021-03-04 01:00:00:000 ×错误：old\n"));

    const CatResult plain = Cat({QStringLiteral("--json"), app.appDir(), QStringLiteral("Main")});
    QCOMPARE(Texts(plain.recs), (QStringList{U("err 2021-03-05"), U("op 2021-03-05"), U("err 2021-03-06"), U("op 2021-03-06")}));
    const CatResult with = Cat({QStringLiteral("--json"), QStringLiteral("--error-log"), app.appDir(), QStringLiteral("Main")});
    QCOMPARE(with.recs.size(), 7);
    QCOMPARE(with.recs[0].text, U("old"));
    QCOMPARE(with.recs[0].file, U("Main_Error_01点00分00秒_2.log"));
    QStringList fromError;
    for (int i = 1; i < with.recs.size(); ++i) {
        QVERIFY(with.recs[i - 1].time <= with.recs[i].time);
        if (with.recs[i].file == QStringLiteral("Main_Error.log"))
            fromError << with.recs[i].text;
    }
    QCOMPARE(fromError, (QStringList{U("err 2021-03-05"), U("err 2021-03-06")}));
    const CatResult ranged = Cat({QStringLiteral("--json"), QStringLiteral("--error-log"), QStringLiteral("--to"),
                                  QStringLiteral("2021-03-05"), app.appDir(), QStringLiteral("Main")});
    QCOMPARE(Texts(ranged.recs), (QStringList{U("old"), U("err 2021-03-05"), U("err 2021-03-05"), U("op 2021-03-05")}));
}

// Files written under a GB18030 locale: read with --codec, and by default
// with the reader's own locale codec, as the library writes them.
void TstReader::codecOption()
{
    QTextCodec *gb = QTextCodec::codecForName("GB18030");
    if (!gb)
        QSKIP("no GB18030 codec");
    QTemporaryDir dir;
    Plant(dir.path() + QStringLiteral("/2021-03-05/M_Log.log"), U("2021-03-05 01:02:03:004 √操作：中文\n"), gb);
    const CatResult r = Cat({QStringLiteral("--json"), QStringLiteral("--codec"), QStringLiteral("GB18030"), dir.path(), QStringLiteral("M")});
    QCOMPARE(r.recs.size(), 1);
    QCOMPARE(r.recs[0].type, 4);
    QCOMPARE(r.recs[0].text, U("中文"));
    // Read with the locale codec: as UTF-8 (Linux) the GB18030 prefix is not
    // recognised and the text is kept as plain; code page 936 reads it.
    const bool bLocaleReadsIt = DecodeLog(gb->fromUnicode(U(" √操作："))) == U(" √操作：");
    const CatResult wrong = Cat({QStringLiteral("--json"), dir.path(), QStringLiteral("M")});
    QCOMPARE(wrong.recs.size(), 1);
    QCOMPARE(wrong.recs[0].type, bLocaleReadsIt ? 4 : 0);
}

void TstReader::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no channel") << QStringList{QStringLiteral("DIR")} << 2;
    QTest::newRow("bad date") << QStringList{QStringLiteral("--from"), QStringLiteral("2021-02-30"), QStringLiteral("DIR"), QStringLiteral("M")} << 2;
    QTest::newRow("bad type") << QStringList{QStringLiteral("--type"), QStringLiteral("warning"), QStringLiteral("DIR"), QStringLiteral("M")} << 2;
    QTest::newRow("bad codec") << QStringList{QStringLiteral("--codec"), QStringLiteral("no-such"), QStringLiteral("DIR"), QStringLiteral("M")} << 2;
    QTest::newRow("no folder") << QStringList{QStringLiteral("DIR/missing"), QStringLiteral("M")} << 2;
    QTest::newRow("no such channel") << QStringList{QStringLiteral("DIR"), QStringLiteral("Other")} << 1;
}

void TstReader::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    Plant(dir.path() + QStringLiteral("/Log/2021-03-05/M_Log.log"), U("2021-03-05 01:02:03:004 √操作：x\n"));
    args.replaceInStrings(QStringLiteral("DIR"), dir.path());
    const CatResult r = Cat(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
}

// --follow on a planted tree: new lines, a half-written line, a roll-over
// rename with lines written just before it, the file begun again, a new
// day, and a file emptied in place. Every record exactly once.
void TstReader::followPlanted()
{
    QTemporaryDir dir;
    const QString d5 = dir.path() + QStringLiteral("/Log/2021-03-05/");
    Plant(d5 + QStringLiteral("M_Log.log"), U("2021-03-05 10:00:00:000 √操作：r1\n"));
    Follower f({dir.path(), QStringLiteral("M")});
    QCOMPARE(Texts(f.waitFor(1)), QStringList{U("r1")});

    QVERIFY(Append(d5 + QStringLiteral("M_Log.log"), EncodeLog(U("2021-03-05 10:00:01:000 √操作：r2\nmore\n"))));
    QCOMPARE(Texts(f.waitFor(2)).last(), U("r2\nmore"));

    // Half a line is held back until its line feed arrives.
    QVERIFY(Append(d5 + QStringLiteral("M_Log.log"), "2021-03-05 10:00:02:000"));
    QCOMPARE(f.settle(400).size(), 2);
    QVERIFY(Append(d5 + QStringLiteral("M_Log.log"), EncodeLog(U(" √操作：r3\n"))));
    QCOMPARE(Texts(f.waitFor(3)).last(), U("r3"));

    // A roll-over: one more line, then the file moves to its backup name
    // and a new one is begun -- before the reader looks again.
    QVERIFY(Append(d5 + QStringLiteral("M_Log.log"), EncodeLog(U("2021-03-05 10:00:03:000 √操作：r4\n"))));
    QVERIFY(QFile::rename(d5 + QStringLiteral("M_Log.log"), d5 + U("M_10点00分03秒_Log.log")));
    Plant(d5 + QStringLiteral("M_Log.log"), U("2021-03-05 10:00:04:000 √操作：r5\n"));
    Plant(dir.path() + QStringLiteral("/Log/2021-03-06/M_Log.log"), U("2021-03-06 00:00:00:000 √操作：r6\n"));
    QList<Rec> recs = f.waitFor(6);
    QCOMPARE(Texts(recs), (QStringList{U("r1"), U("r2\nmore"), U("r3"), U("r4"), U("r5"), U("r6")}));
    QCOMPARE(recs[3].file, U("2021-03-05/M_10点00分03秒_Log.log"));
    QCOMPARE(recs[5].file, U("2021-03-06/M_Log.log"));

    // Emptied in place and written again: read from its start.
    QVERIFY(WriteAll(dir.path() + QStringLiteral("/Log/2021-03-06/M_Log.log"), EncodeLog(U("2021-03-06 00:00:01:000 √操作：r7\n"))));
    recs = f.waitFor(7);
    QCOMPARE(Texts(recs).mid(6), QStringList{U("r7")});
    QCOMPARE(f.settle(300).size(), 7);
}

// --follow on a live host: records written after the reader started, across
// midnight into the next day's folder.
void TstReader::followLiveHost()
{
    if (!HaveFakeTime())
        QSKIP(NoFakeTimeReason());
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(app.run({Cmd::Init("Main"), Cmd::Write("Main", 4, "before")},
                    QStringLiteral("@2021-03-05 23:59:58")).exitCode == 0);
    Follower f({QStringLiteral("--type"), QStringLiteral("operator,common"), app.appDir(), QStringLiteral("Main")});
    QCOMPARE(Texts(f.waitFor(1)), QStringList{U("before")});
    const HostResult hr = app.run({Cmd::Init("Main"), Cmd::Write("Main", 4, "late"),
                                   Cmd::Sleep(300), Cmd::Write("Main", 5, "key, filtered out"),
                                   Cmd::Sleep(1700), Cmd::Write("Main", 6, "next day")},
                                  QStringLiteral("@2021-03-05 23:59:59"));
    QCOMPARE(hr.exitCode, 0);
    const QList<Rec> recs = f.waitFor(3);
    QCOMPARE(Texts(recs), (QStringList{U("before"), U("late"), U("next day")}));
    QCOMPARE(recs[2].file, QStringLiteral("2021-03-06/Main_Log.log"));
    QCOMPARE(recs[2].type, 6);
}

QTEST_GUILESS_MAIN(TstReader)
#include "tst_reader.moc"
