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
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextCodec>
#include <QtTest>

#include "zarnqlog_api.h"

#include <algorithm>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <ctime>

#ifndef ZQLOG_CAT_PATH
#error "ZQLOG_CAT_PATH must name the built reader"
#endif

namespace {

struct Rec {
    QString time;
    int type = -1;
    QString text;
    QString file;
    QString typeName, channel, host, timeIso, id;
    int part = 0, parts = 0; // a record printed in parts
    int lineBytes = 0;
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
        r.typeName = o.value(QStringLiteral("type_name")).toString();
        r.channel = o.value(QStringLiteral("channel")).toString();
        r.host = o.value(QStringLiteral("host")).toString();
        r.timeIso = o.value(QStringLiteral("time_iso")).toString();
        r.id = o.value(QStringLiteral("id")).toString();
        r.part = o.value(QStringLiteral("part")).toInt();
        r.parts = o.value(QStringLiteral("parts")).toInt();
        r.lineBytes = line.size() + 1;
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

// zqlog-cat with args; with a prefix, run by that program (faketime TIME).
CatResult Cat(const QStringList &args, const QProcessEnvironment &env = CatEnv(), const QStringList &prefix = QStringList())
{
    CatResult r;
    QProcess p;
    p.setProcessEnvironment(env);
    if (prefix.isEmpty())
        p.start(QStringLiteral(ZQLOG_CAT_PATH), args);
    else
        p.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral(ZQLOG_CAT_PATH)} + args);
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
    if (args.contains(QStringLiteral("--json")) && !args.contains(QStringLiteral("--list-channels")))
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
        start(args);
    }
    void start(const QStringList &args)
    {
        m_out.clear();
        m_proc.setProcessEnvironment(CatEnv());
        m_proc.start(QStringLiteral(ZQLOG_CAT_PATH),
                     QStringList{QStringLiteral("--follow"), QStringLiteral("--interval"),
                                 QStringLiteral("50"), QStringLiteral("--json")} + args);
        m_proc.waitForStarted(10000);
    }
    ~Follower() { stop(); }
    void stop()
    {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    QByteArray err() { return m_err += m_proc.readAllStandardError(); }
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
    QByteArray m_err;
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
    void equalStampsInFileOrder();
    void prefixes_data();
    void prefixes();
    void errorLogOnlyOnRequest();
    void mixedCodecs();
    void exitStatusAndMessages_data();
    void exitStatusAndMessages();
    void helpAndVersion();
    void followPlanted();
    void followLiveHost();
    void stateResumes();
    void stateKilledConsumer();
    void stateHoldBack();
    void stateFollow();
    void allChannels();
    void sinceUntil_data();
    void sinceUntil();
    void grepTypeAndLast();
    void jsonFields();
    void followWaitsForFolders_data();
    void followWaitsForFolders();
    void recordIds();
    void longRecordsInParts();
    void lastFromTheEnd_data();
    void lastFromTheEnd();
    void stateSurvivesKills();
    void goldenOutput_data();
    void goldenOutput();
    void operatorOptions_data();
    void operatorOptions();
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

// Records with one time stamp in several files come out in the order the
// library filled the files: a timed channel's first file, then the stamped
// name, "_2", "_10" (numbers as numbers); a normal channel's backups by time
// and number, then the day file and the files it went on in ("_2", "_3");
// the error log's backups, then the error file and its "_2".
void TstReader::equalStampsInFileOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString L = dir.path() + QStringLiteral("/Log/");
    const QString d5 = L + QStringLiteral("2021-03-05/");
    const QString strStamp = QStringLiteral("2021-03-05 09:15:02:000");
    // Planted in an order of their own, each with one record naming it.
    const QStringList timed{U("T_09点15分02秒_Log_frist.log"), U("T_09点15分02秒_Log.log"),
                            U("T_09点15分02秒_Log_2.log"), U("T_09点15分02秒_Log_10.log"),
                            U("T_09点15分03秒_Log.log")};
    const QStringList normal{U("N_09点15分01秒_Log.log"), U("N_09点15分02秒_Log.log"),
                             U("N_09点15分02秒_Log_2.log"), U("N_Log.log"), U("N_Log_2.log"),
                             U("N_Log_3.log")};
    const QStringList errors{U("N_Error_09点15分02秒.log"), U("N_Error_09点15分02秒_2.log"), U("N_Error.log"),
                             U("N_Error_2.log")};
    for (int i = timed.size() - 1; i >= 0; --i)
        Plant(d5 + timed[i], strStamp + U(" √操作：") + timed[i] + QLatin1Char('\n'));
    for (int i = normal.size() - 1; i >= 0; --i)
        Plant(d5 + normal[i], strStamp + U(" √操作：") + normal[i] + QLatin1Char('\n'));
    for (int i = errors.size() - 1; i >= 0; --i)
        Plant(L + errors[i], strStamp + U(" ×错误：") + errors[i] + QLatin1Char('\n'));

    QCOMPARE(Texts(Cat({QStringLiteral("--json"), dir.path(), QStringLiteral("T")}).recs), timed);
    const CatResult n = Cat({QStringLiteral("--json"), QStringLiteral("--error-log"), dir.path(), QStringLiteral("N")});
    QStringList got = Texts(n.recs);
    QStringList gotErrors;
    for (int i = got.size() - 1; i >= 0; --i)
        if (got[i].contains(QLatin1String("_Error")))
            gotErrors.prepend(got.takeAt(i));
    QCOMPARE(got, normal);
    QCOMPARE(gotErrors, errors);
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

// A tree that mixes files written on Linux (UTF-8) and on a Chinese Windows
// (GBK), read in one run: each file in its own codec (told by its first line
// beyond ASCII), the JSON always in UTF-8, the plain lines in the reader's
// codec. --fallback-codec picks the other codec, --codec one for all files.
void TstReader::mixedCodecs()
{
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8"), *gbk = QTextCodec::codecForName("GBK"),
               *big5 = QTextCodec::codecForName("Big5");
    if (!gbk || !big5)
        QSKIP("no GBK or Big5 codec");
    QTemporaryDir dir;
    const QString d5 = dir.path() + QStringLiteral("/Log/2021-03-05/");
    const QString strLin = U("2021-03-05 10:00:00:000 √操作：中文 utf8\n2021-03-05 10:00:02:000 ~调试：多行\n第二行\n");
    // ASCII first: the line beyond ASCII that comes later decides.
    const QString strWin = U("2021-03-05 10:00:01:000  plain ascii\n2021-03-05 10:00:03:000 ×错误：门已关闭\n");
    const QString strTw = U("2021-03-05 10:00:04:000 +普通：門已關閉\n");
    Plant(d5 + QStringLiteral("Lin_Log.log"), strLin, utf8);
    Plant(d5 + QStringLiteral("Win_Log.log"), strWin, gbk);
    Plant(d5 + QStringLiteral("Tw_Log.log"), strTw, big5);
    const QStringList all{QStringLiteral("--all-channels"), dir.path()};

    CatResult r = Cat(QStringList{QStringLiteral("--json")} + all);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Texts(r.recs).mid(0, 4), (QStringList{U("中文 utf8"), U("plain ascii"), U("多行\n第二行"), U("门已关闭")}));
    QCOMPARE(r.recs[3].type, 2);
    QCOMPARE(r.recs[4].type, 0); // Big5 read as GBK: not the library's prefix
    QVERIFY(r.recs[4].text != U("門已關閉"));
    // Plain: each line in the reader's own codec, whatever the file's.
    QCOMPARE(Cat(QStringList{QStringLiteral("--type"), QStringLiteral("operator,error,debug")} + all).out,
             EncodeLog(U("[Lin] 2021-03-05 10:00:00:000 √操作：中文 utf8\n[Lin] 2021-03-05 10:00:02:000 ~调试：多行\n第二行\n"
                         "[Win] 2021-03-05 10:00:03:000 ×错误：门已关闭\n")));

    r = Cat(QStringList{QStringLiteral("--json"), QStringLiteral("--fallback-codec"), QStringLiteral("Big5")} + all);
    QCOMPARE(r.recs.size(), 5);
    QCOMPARE(r.recs[0].text, U("中文 utf8")); // UTF-8 stays UTF-8
    QCOMPARE(r.recs[4].type, 6);
    QCOMPARE(r.recs[4].text, U("門已關閉"));

    // One codec for every file: the others' bytes are not its own.
    r = Cat(QStringList{QStringLiteral("--json"), QStringLiteral("--codec"), QStringLiteral("GB18030")} + all);
    QCOMPARE(r.recs[3].text, U("门已关闭"));
    QCOMPARE(r.recs[0].type, 0);
    r = Cat(QStringList{QStringLiteral("--json"), QStringLiteral("--codec"), QStringLiteral("UTF-8")} + all);
    QCOMPARE(r.recs[0].text, U("中文 utf8"));
    QCOMPARE(r.recs[3].type, 0);
    QVERIFY2(r.recs[3].text.contains(QChar(0xFFFD)), qPrintable(r.recs[3].text)); // not UTF-8: replaced, still JSON
}

void TstReader::exitStatusAndMessages_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const auto L = [](std::initializer_list<const char *> l) {
        QStringList out;
        for (const char *s : l)
            out << U(s);
        return out;
    };
    const QString none;
    QTest::newRow("no channel") << L({"DIR"}) << none << 2 << U("a folder and a channel name are needed");
    QTest::newRow("all channels and a channel") << L({"--all-channels", "DIR", "M"}) << none << 2 << U("only a folder");
    QTest::newRow("unknown option") << L({"--bogus", "DIR", "M"}) << none << 2 << U("unknown option: --bogus");
    QTest::newRow("unknown short option") << L({"-x", "DIR", "M"}) << none << 2 << U("unknown option: -x");
    QTest::newRow("no value") << L({"DIR", "M", "--type"}) << none << 2 << U("--type needs a value");
    QTest::newRow("a value for a switch") << L({"--json=yes", "DIR", "M"}) << none << 2 << U("--json takes no value");
    QTest::newRow("bad date") << L({"--from", "2021-02-30", "DIR", "M"}) << none << 2 << U("not a date (yyyy-MM-dd): 2021-02-30");
    QTest::newRow("bad time") << L({"--since", "2021-03-05 25:00", "DIR", "M"}) << none << 2 << U("not a time");
    QTest::newRow("time without a day") << L({"--until", "12:00", "DIR", "M"}) << none << 2 << U("not a time");
    QTest::newRow("inverted range") << L({"--since", "2021-03-06", "--until", "2021-03-05 12:00", "DIR", "M"}) << none << 2
                                    << U("the time range is empty: --since 2021-03-06 is after --until 2021-03-05 12:00");
    QTest::newRow("inverted days") << L({"--from", "2021-03-06", "--to", "2021-03-05", "DIR", "M"}) << none << 2
                                   << U("the time range is empty: --from 2021-03-06 is after --to 2021-03-05");
    QTest::newRow("bad type") << L({"--type", "warning", "DIR", "M"}) << none << 2 << U("unknown record type in: warning");
    QTest::newRow("bad codec") << L({"--codec", "no-such", "DIR", "M"}) << none << 2 << U("unknown codec: no-such");
    QTest::newRow("bad fallback codec") << L({"--fallback-codec", "no-such", "DIR", "M"}) << none << 2 << U("unknown codec: no-such");
    QTest::newRow("bad regex") << L({"--grep", "(a", "DIR", "M"}) << none << 2 << U("not a regular expression");
    QTest::newRow("bad count") << L({"-n", "-1", "DIR", "M"}) << none << 2 << U("not a number of records: -1");
    QTest::newRow("bad interval") << L({"--interval", "0", "DIR", "M"}) << none << 2 << U("not a number of milliseconds");
    QTest::newRow("hold-back without state") << L({"--hold-back", "4096", "DIR", "M"}) << none << 2 << U("--hold-back needs --state");
    QTest::newRow("max-record without json") << L({"--max-record", "65536", "DIR", "M"}) << none << 2 << U("--max-record needs --json");
    QTest::newRow("max-record too small") << L({"--json", "--max-record", "100", "DIR", "M"}) << none << 2 << U("not a number of bytes");
    QTest::newRow("a time from now that is none") << L({"--since", "-1x", "DIR", "M"}) << none << 2 << U("not a time");
    QTest::newRow("an offset without its sign") << L({"--since", "1h", "DIR", "M"}) << none << 2 << U("not a time");
    QTest::newRow("inverted range from now") << L({"--since", "-1h", "--until", "-2h", "DIR", "M"}) << none << 2
                                             << U("the time range is empty: --since -1h is after --until -2h");
    QTest::newRow("-r with --follow") << L({"-r", "-f", "DIR", "M"}) << none << 2 << U("-r (newest first) and --follow cannot be used together");
    QTest::newRow("-r with --state") << L({"--reverse", "--state", "DIR/cat.state", "DIR", "M"}) << none << 2
                                     << U("-r (newest first) and --state cannot be used together");
    QTest::newRow("an unknown option among switches") << L({"-rx", "DIR", "M"}) << none << 2 << U("unknown option: -rx");
    QTest::newRow("bad colour") << L({"--color=sometimes", "DIR", "M"}) << none << 2 << U("not auto, always or never: --color sometimes");
    QTest::newRow("-u and all channels") << L({"--all-channels", "-u", "M", "DIR"}) << none << 2 << U("only a folder");
    QTest::newRow("-u without a folder") << L({"-u", "M"}) << none << 2 << U("a folder and a channel name are needed");
    QTest::newRow("an empty channel") << L({"-u", "", "DIR"}) << none << 2 << U("the channel name is empty");
    QTest::newRow("--list-channels with a filter") << L({"--list-channels", "--type", "error", "DIR"}) << none << 2
                                                   << U("--list-channels takes only --from, --to, --error-log and --json, not --type");
    QTest::newRow("--list-channels with a channel") << L({"--list-channels", "DIR", "M"}) << none << 2
                                                    << U("with --list-channels only a folder is given");
    QTest::newRow("--list-channels of days without a file") << L({"--list-channels", "--from", "2022-01-01", "DIR"}) << none << 1
                                                            << U("no log file under ");
    QTest::newRow("no folder") << L({"DIR/missing", "M"}) << none << 2 << U("no such folder: ");
    QTest::newRow("no such channel") << L({"DIR", "Other"}) << none << 1 << U("no log file of channel Other");
    QTest::newRow("no such channels") << L({"DIR", "Other", "-u", "Else"}) << none << 1 << U("no log file of channels Else, Other under ");
    QTest::newRow("no file in range") << L({"--from", "2022-01-01", "DIR", "M"}) << none << 1 << U("no log file of channel M");
    QTest::newRow("state a folder") << L({"--state", "DIR", "DIR", "M"}) << none << 2 << U("not a state file (a folder): ");
    QTest::newRow("state in a missing folder") << L({"--state", "DIR/none/cat.state", "DIR", "M"}) << none << 2
                                               << U("the folder of the state file does not exist: ");
    QTest::newRow("state not one") << L({"--state", "DIR/cat.state", "DIR", "M"}) << U("garbage state") << 2
                                   << U("not a state file of zqlog-cat: ");
    QTest::newRow("state folder not writable") << L({"--state", "DIR/ro/cat.state", "DIR", "M"}) << U("read-only folder") << 2
                                               << U("cannot write in the folder of the state file");
    QTest::newRow("a file not readable") << L({"--json", "DIR", "M"}) << U("unreadable file") << 4 << U("cannot read ");
}

// Every way a run can end otherwise than done, as a table: its status and
// what it says on standard error. Bad arguments print nothing else.
void TstReader::exitStatusAndMessages()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString D = dir.path();
    Plant(D + QStringLiteral("/Log/2021-03-05/M_Log.log"), U("2021-03-05 01:02:03:004 √操作：x\n"));
    args.replaceInStrings(QStringLiteral("DIR"), D);
    QStringList prefix; // a run as another account
#ifdef Q_OS_WIN
    std::unique_ptr<void, void (*)(void *)> held(nullptr, [](void *h) { ::CloseHandle(h); });
#endif
    if (setup == QLatin1String("garbage state")) {
        QVERIFY(WriteAll(D + QStringLiteral("/cat.state"), "not json"));
    } else if (setup == QLatin1String("read-only folder") || setup == QLatin1String("unreadable file")) {
#ifdef Q_OS_WIN
        if (setup == QLatin1String("read-only folder"))
            QSKIP("a folder's write permission: as Wine runs here, every folder is writable");
        // Held open without sharing: the reader cannot open it.
        Plant(D + QStringLiteral("/Log/2021-03-05/M_Debug.log"), U("2021-03-05 01:02:03:005 ~调试：y\n"));
        const QString strPath = QDir::toNativeSeparators(D + QStringLiteral("/Log/2021-03-05/M_Debug.log"));
        held.reset(::CreateFileW(reinterpret_cast<const wchar_t *>(strPath.utf16()), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        QVERIFY(held.get() != INVALID_HANDLE_VALUE);
#else
        // Modes keep out any account but root; root runs the reader as
        // nobody.
        if (::getuid() == 0) {
            const struct passwd *pw = ::getpwnam("nobody");
            if (!pw || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QSKIP("needs the account nobody and setpriv to run the reader as another account");
            prefix = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(pw->pw_uid),
                                 QStringLiteral("--regid=%1").arg(pw->pw_gid), QStringLiteral("--clear-groups")};
        }
        QVERIFY(QFile::setPermissions(D, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                             | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        if (setup == QLatin1String("read-only folder")) {
            QVERIFY(QDir().mkpath(D + QStringLiteral("/ro")));
            QVERIFY(QFile::setPermissions(D + QStringLiteral("/ro"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                                                         | QFile::ExeOther));
        } else {
            Plant(D + QStringLiteral("/Log/2021-03-05/M_Debug.log"), U("2021-03-05 01:02:03:005 ~调试：y\n"));
            QVERIFY(QFile::setPermissions(D + QStringLiteral("/Log/2021-03-05/M_Debug.log"), QFileDevice::Permissions()));
        }
#endif
    }
    CatResult r;
    if (prefix.isEmpty()) {
        r = Cat(args);
    } else {
        QProcess p;
        p.setProcessEnvironment(CatEnv());
        p.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral(ZQLOG_CAT_PATH)} + args);
        QVERIFY(p.waitForFinished(30000));
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        r.recs = ParseJson(r.out);
    }
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(DecodeLog(r.err).contains(message), r.err.constData());
    if (exitCode == 4) {
        // The other file is printed all the same.
        QCOMPARE(Texts(r.recs), QStringList{U("x")});
        QVERIFY2(r.err.contains("M_Debug.log"), r.err.constData());
    } else {
        QVERIFY(r.out.isEmpty());
    }
}

// --help and --version: status 0, on standard output.
void TstReader::helpAndVersion()
{
    const CatResult h = Cat({QStringLiteral("--help")});
    QCOMPARE(h.exitCode, 0);
    QVERIFY(h.out.startsWith("Usage: zqlog-cat"));
    QVERIFY(h.out.contains("Exit status:"));
    QCOMPARE(Cat({QStringLiteral("-h")}).out, h.out);
    const CatResult v = Cat({QStringLiteral("--version")});
    QCOMPARE(v.exitCode, 0);
    QCOMPARE(v.out, QByteArray("zqlog-cat " ZARNQLOG_VERSION_STRING "\n"));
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
    // r4 is named by the file that held it when it was read: the day file
    // (told of the append, the reader may get there before the rename) or
    // the backup. Its id is the same either way; r5 is the new day file's.
    QVERIFY2(recs[3].file == U("2021-03-05/M_10点00分03秒_Log.log") || recs[3].file == U("2021-03-05/M_Log.log"),
             qPrintable(recs[3].file));
    QCOMPARE(recs[3].id.section(QLatin1Char(':'), 0, 0), recs[0].id.section(QLatin1Char(':'), 0, 0));
    QCOMPARE(recs[4].file, U("2021-03-05/M_Log.log"));
    QVERIFY(recs[4].id.section(QLatin1Char(':'), 0, 0) != recs[0].id.section(QLatin1Char(':'), 0, 0));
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

namespace {

// A record line as the library writes it.
QString Line(const QString &strTime, const QString &strPrefix, const QString &strText)
{
    return strTime + strPrefix + strText + QLatin1Char('\n');
}

// The texts of a JSON run's output whose lines are complete: what a
// consumer that stopped there has taken.
QStringList CompleteTexts(QByteArray out)
{
    out.truncate(out.lastIndexOf('\n') + 1);
    return Texts(ParseJson(out));
}

// zqlog-cat with args, its output through the shell pipeline strPipe (such
// as "head -c 50"); *pOut: what comes out at the end. False when the
// pipeline did not finish within 30 s or did not exit with 0.
bool CatPiped(const QStringList &args, const QString &strPipe, QByteArray *pOut)
{
    QProcess p;
    p.setProcessEnvironment(CatEnv());
    p.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" | ") + strPipe,
                                              QStringLiteral(ZQLOG_CAT_PATH)} + args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return false;
    *pOut = p.readAllStandardOutput();
    return true;
}

// The number in a text "rec<i> ...".
size_t RecNumber(const QString &t)
{
    return size_t(t.mid(3, t.indexOf(QLatin1Char(' ')) - 3).toInt());
}

// Channel M of the tree in strDir: n records "rec<i> ...", one a millisecond.
void PlantNumbered(const QString &strDir, int n)
{
    QByteArray data;
    for (int i = 0; i < n; ++i)
        data += QStringLiteral("2021-03-05 10:%1:%2:%3 √操作：rec%4 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n")
                    .arg(i / 60000 % 60, 2, 10, QLatin1Char('0')).arg(i / 1000 % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 1000, 3, 10, QLatin1Char('0')).arg(i).toUtf8();
    Plant(strDir + QStringLiteral("/Log/2021-03-05/M_Log.log"), QString::fromUtf8(data));
}

} // namespace

// --state without --follow: each run prints what came since the last one,
// across a roll-over (the file renamed to a backup, a new one under its
// name), a new day, a file moved (new identity, same bytes) and a file
// deleted and written anew under its name.
void TstReader::stateResumes()
{
    QTemporaryDir dir;
    const QString L = dir.path() + QStringLiteral("/Log/");
    const QString strState = dir.path() + QStringLiteral("/cat.state");
    const QString op = U(" √操作：");
    Plant(L + QStringLiteral("2021-03-05/M_Log.log"), QStringLiteral("2021-03-05 10:00:00:000") + kSeparatorText + QLatin1Char('\n')
                                                         + Line(QStringLiteral("2021-03-05 10:00:00:000"), op, U("r1"))
                                                         + Line(QStringLiteral("2021-03-05 10:00:01:000"), op, U("r2")));
    const QStringList args{QStringLiteral("--json"), QStringLiteral("--state"), strState, dir.path(), QStringLiteral("M")};
    CatResult r = Cat(args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Texts(r.recs), (QStringList{U("r1"), U("r2")}));
    QVERIFY(QFile::exists(strState));
    QCOMPARE(Cat(args).recs.size(), 0); // nothing new

    // More lines, a continuation line of r3 half written: r3 waits for it
    // (it is not known yet whether more of r3 comes). Then the rest, a
    // roll-over and a new day.
    QVERIFY(Append(L + QStringLiteral("2021-03-05/M_Log.log"),
                   EncodeLog(Line(QStringLiteral("2021-03-05 10:00:02:000"), op, U("r3")) + U("cont"))));
    r = Cat(args);
    QCOMPARE(Texts(r.recs), QStringList());
    QVERIFY(Append(L + QStringLiteral("2021-03-05/M_Log.log"), EncodeLog(U("inued\n") + Line(QStringLiteral("2021-03-05 10:00:03:000"), op, U("r4")))));
    QVERIFY(QFile::rename(L + QStringLiteral("2021-03-05/M_Log.log"), L + U("2021-03-05/M_10点00分03秒_Log.log")));
    Plant(L + QStringLiteral("2021-03-05/M_Log.log"), Line(QStringLiteral("2021-03-05 10:00:04:000"), op, U("r5")));
    Plant(L + QStringLiteral("2021-03-06/M_Log.log"), Line(QStringLiteral("2021-03-06 00:00:00:000"), op, U("r6")));
    r = Cat(args);
    // r3 whole, with its second line.
    QCOMPARE(Texts(r.recs), (QStringList{U("r3\ncontinued"), U("r4"), U("r5"), U("r6")}));
    QCOMPARE(r.recs[0].time, QStringLiteral("2021-03-05 10:00:02:000"));
    QCOMPARE(r.recs[0].type, 4);

    // Moved: the same bytes in a new file (a new identity), and more.
    const QString strDay6 = L + QStringLiteral("2021-03-06/M_Log.log");
    const QByteArray old = ReadAll(strDay6);
    QVERIFY(QFile::remove(strDay6));
    QVERIFY(WriteAll(strDay6 + QStringLiteral(".new"), old + EncodeLog(Line(QStringLiteral("2021-03-06 00:00:01:000"), op, U("r7")))));
    QVERIFY(QFile::rename(strDay6 + QStringLiteral(".new"), strDay6));
    QCOMPARE(Texts(Cat(args).recs), QStringList{U("r7")});

    // Deleted and begun anew under the same name (perhaps with the same
    // identity): other first bytes, read from its start.
    const QString strDay5 = L + QStringLiteral("2021-03-05/M_Log.log");
    QVERIFY(QFile::remove(strDay5));
    Plant(strDay5, Line(QStringLiteral("2021-03-05 11:00:00:000"), op, U("n1")) + Line(QStringLiteral("2021-03-05 11:00:01:000"), op, U("n2")));
    QCOMPARE(Texts(Cat(args).recs), (QStringList{U("n1"), U("n2")}));
    QCOMPARE(Cat(args).recs.size(), 0);

    // A state file that is not one: refused, nothing printed.
    QVERIFY(WriteAll(strState, "not json"));
    r = Cat(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
}

// The consumer behind a pipe reads part of the output and goes away: the
// next run starts exactly after the last whole record it read, neither
// repeating nor skipping what was written into the pipe but never read.
void TstReader::stateKilledConsumer()
{
#ifdef Q_OS_WIN
    QSKIP("on Windows the bytes still in a pipe cannot be told from its write end: written counts as read");
#endif
    QTemporaryDir dir;
    const QString strState = dir.path() + QStringLiteral("/cat.state");
    const int nRecords = 30000;
    PlantNumbered(dir.path(), nRecords);
    const QStringList args{QStringLiteral("--json"), QStringLiteral("--state"), strState, dir.path(), QStringLiteral("M")};

    QStringList got;
    for (const qint64 nStopAt : {qint64(200000), qint64(50), qint64(1000000), qint64(123457)}) {
        // head -c reads no more than it is asked for and exits: the rest
        // stays in the pipe, unread, when its end is closed.
        QByteArray out;
        QVERIFY(CatPiped(args, QStringLiteral("head -c %1").arg(nStopAt), &out));
        QCOMPARE(out.size(), int(qMin<qint64>(nStopAt, 1 << 30)));
        got += CompleteTexts(out);
    }
    got += Texts(Cat(args).recs);
    QCOMPARE(got.size(), nRecords);
    for (int i = 0; i < nRecords; ++i)
        QVERIFY2(got[i].startsWith(QStringLiteral("rec%1 ").arg(i)), qPrintable(got[i]));
}

// A consumer that reads ahead of what it handles and drops that when it
// stops (as syslog-ng does): it reads up to a point, keeps all but the last
// few thousand bytes and goes away. With --hold-back 4096 the next run
// begins early enough that no record is missing, and no more than the
// records of those 4096 bytes come twice.
void TstReader::stateHoldBack()
{
#ifdef Q_OS_WIN
    QSKIP("on Windows the bytes still in a pipe cannot be told from its write end: written counts as read");
#endif
    QTemporaryDir dir;
    const QString strState = dir.path() + QStringLiteral("/cat.state");
    const int nRecords = 20000;
    PlantNumbered(dir.path(), nRecords);
    const QStringList args{QStringLiteral("--json"), QStringLiteral("--state"), strState, QStringLiteral("--hold-back"),
                           QStringLiteral("4096"), dir.path(), QStringLiteral("M")};
    const int nLine = 200; // a JSON line here is longer
    std::vector<int> seen(size_t(nRecords), 0);
    int nRuns = 0;
    for (const auto &stop : {std::pair<qint64, qint64>{200000, 4000}, {123457, 1}, {300000, 4096}, {50, 50}}) {
        // The first head reads what zqlog-cat counts as read; the second
        // passes on all but the last stop.second bytes of it.
        QByteArray out;
        QVERIFY(CatPiped(args, QStringLiteral("head -c %1 | head -c %2").arg(stop.first).arg(stop.first - stop.second),
                         &out));
        for (const QString &t : CompleteTexts(out))
            ++seen[RecNumber(t)];
        ++nRuns;
    }
    for (const QString &t : Texts(Cat(args).recs))
        ++seen[RecNumber(t)];
    long nLost = 0, nDoubled = 0;
    CountSeen(seen, &nLost, &nDoubled);
    QCOMPARE(nLost, 0L);
    QVERIFY2(nDoubled <= nRuns * (4096 / nLine + 1), qPrintable(QStringLiteral("%1 doubled").arg(nDoubled)));
}

// --follow --state: stopped and started again, with a roll-over and a new
// day in between, it goes on after the last record it printed; -n N first
// prints the last N of the catch-up.
void TstReader::stateFollow()
{
    QTemporaryDir dir;
    const QString d5 = dir.path() + QStringLiteral("/Log/2021-03-05/");
    const QString strState = dir.path() + QStringLiteral("/cat.state");
    const QString op = U(" √操作：");
    Plant(d5 + QStringLiteral("M_Log.log"), Line(QStringLiteral("2021-03-05 10:00:00:000"), op, U("r1")));
    const QStringList args{QStringLiteral("--state"), strState, dir.path(), QStringLiteral("M")};
    Follower f(args);
    QCOMPARE(Texts(f.waitFor(1)), QStringList{U("r1")});
    QVERIFY(Append(d5 + QStringLiteral("M_Log.log"), EncodeLog(Line(QStringLiteral("2021-03-05 10:00:01:000"), op, U("r2")))));
    QCOMPARE(Texts(f.waitFor(2)).last(), U("r2"));
    // Read by the test: saved within a few looks, then killed outright.
    f.settle(600);
    f.stop();

    QVERIFY(Append(d5 + QStringLiteral("M_Log.log"), EncodeLog(Line(QStringLiteral("2021-03-05 10:00:02:000"), op, U("r3")))));
    QVERIFY(QFile::rename(d5 + QStringLiteral("M_Log.log"), d5 + U("M_10点00分02秒_Log.log")));
    Plant(d5 + QStringLiteral("M_Log.log"), Line(QStringLiteral("2021-03-05 10:00:03:000"), op, U("r4")));
    Plant(dir.path() + QStringLiteral("/Log/2021-03-06/M_Log.log"), Line(QStringLiteral("2021-03-06 00:00:00:000"), op, U("r5")));
    f.start(args);
    QCOMPARE(Texts(f.waitFor(3)), (QStringList{U("r3"), U("r4"), U("r5")}));
    QVERIFY(Append(dir.path() + QStringLiteral("/Log/2021-03-06/M_Log.log"), EncodeLog(Line(QStringLiteral("2021-03-06 00:00:01:000"), op, U("r6")))));
    QCOMPARE(Texts(f.waitFor(4)).last(), U("r6"));
    QCOMPARE(f.settle(300).size(), 4);
    f.stop();

    // -n 2 without the state: the last two, then what comes.
    Follower last({QStringLiteral("-n"), QStringLiteral("2"), dir.path(), QStringLiteral("M")});
    QCOMPARE(Texts(last.waitFor(2)), (QStringList{U("r5"), U("r6")}));
    QVERIFY(Append(dir.path() + QStringLiteral("/Log/2021-03-06/M_Log.log"), EncodeLog(Line(QStringLiteral("2021-03-06 00:00:02:000"), op, U("r7")))));
    QCOMPARE(Texts(last.waitFor(3)), (QStringList{U("r5"), U("r6"), U("r7")}));
    QCOMPARE(last.settle(300).size(), 3);
}

// --all-channels: every channel's files (names with "_", the timed
// variant, debug files), merged into one time order, each record naming
// its channel; plain lines lead with it.
void TstReader::allChannels()
{
    QTemporaryDir dir;
    const QString d5 = dir.path() + QStringLiteral("/Log/2021-03-05/");
    Plant(d5 + QStringLiteral("A_Log.log"), U("2021-03-05 10:00:00:000 √操作：a1\n2021-03-05 10:00:03:000 √操作：a2\n"));
    Plant(d5 + U("A_09点00分00秒_Log.log"), U("2021-03-05 09:00:00:000 √操作：a0\n"));
    Plant(d5 + QStringLiteral("B_x_Log.log"), U("2021-03-05 10:00:01:000 +普通：b1\n"));
    Plant(d5 + U("Srv_10点00分00秒_Log_frist.log"), U("2021-03-05 10:00:02:000 ×错误：s1\n"));
    Plant(d5 + QStringLiteral("B_x_Debug.log"), U("2021-03-05 10:00:02:500 ~调试：d1\n"));
    Plant(dir.path() + QStringLiteral("/Log/2021-03-06/A_Log.log"), U("2021-03-06 00:00:00:000 √操作：a3\n"));
    Plant(dir.path() + QStringLiteral("/Log/Srv_Error.log"), U("2021-03-05 10:00:02:000 ×错误：s1\n"));
    Plant(d5 + QStringLiteral("notes.txt"), U("2021-03-05 10:00:02:000 √操作：other\n"));

    const CatResult r = Cat({QStringLiteral("--json"), QStringLiteral("--all-channels"), dir.path()});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Texts(r.recs), (QStringList{U("a0"), U("a1"), U("b1"), U("s1"), U("d1"), U("a2"), U("a3")}));
    QStringList channels;
    for (const Rec &rec : r.recs)
        channels << rec.channel;
    QCOMPARE(channels, (QStringList{U("A"), U("A"), U("B_x"), U("Srv"), U("B_x"), U("A"), U("A")}));
    const CatResult withErr = Cat({QStringLiteral("--json"), QStringLiteral("--all-channels"), QStringLiteral("--error-log"),
                                   QStringLiteral("--type"), QStringLiteral("error"), dir.path()});
    QCOMPARE(Texts(withErr.recs), (QStringList{U("s1"), U("s1")}));
    QCOMPARE(withErr.recs[1].channel, U("Srv"));
    const CatResult plain = Cat({QStringLiteral("--all-channels"), QStringLiteral("--to"), QStringLiteral("2021-03-05"),
                                 QStringLiteral("--type"), QStringLiteral("common"), dir.path()});
    QCOMPARE(DecodeLog(plain.out), U("[B_x] 2021-03-05 10:00:01:000 +普通：b1\n"));
    // One channel's reading is unchanged by the others.
    QCOMPARE(Texts(Cat({QStringLiteral("--json"), dir.path(), QStringLiteral("B_x")}).recs), (QStringList{U("b1"), U("d1")}));
}

void TstReader::sinceUntil_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("texts");
    const auto S = [](const char *a, const char *b = nullptr, const char *c = nullptr, const char *d = nullptr) {
        QStringList l{U(a)};
        for (const char *x : {b, c, d})
            if (x)
                l << U(x);
        return l;
    };
    QTest::newRow("since a day") << S("--since", "2021-03-06") << S("d6a", "d6b", "d7");
    QTest::newRow("until a day, all of it") << S("--until", "2021-03-06") << S("d5", "d6a", "d6b");
    QTest::newRow("since a minute") << S("--since", "2021-03-06 12:30") << S("d6b", "d7");
    QTest::newRow("until a minute, all of it") << S("--until", "2021-03-06 12:30") << S("d5", "d6a", "d6b");
    QTest::newRow("until a second") << S("--until", "2021-03-06T12:30:00") << S("d5", "d6a");
    QTest::newRow("since with milliseconds") << S("--since", "2021-03-06 12:30:15.5") << S("d6b", "d7");
    QTest::newRow("since with milliseconds, after") << S("--since", "2021-03-06 12:30:15.501") << S("d7");
    QTest::newRow("until with milliseconds") << S("--until", "2021-03-06 12:30:15.500") << S("d5", "d6a", "d6b");
    QTest::newRow("both") << S("--since", "2021-03-06 00:00:00", "--until", "2021-03-06 12:00") << S("d6a");
    QTest::newRow("with --from, the narrower") << S("--from", "2021-03-06", "--since", "2021-03-05") << S("d6a", "d6b", "d7");
    QTest::newRow("--to still a whole day") << S("--to", "2021-03-06") << S("d5", "d6a", "d6b");
}

// --since and --until with a time of day; missing parts cover the whole
// minute (or day) named.
void TstReader::sinceUntil()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, texts);
    QTemporaryDir dir;
    const QString L = dir.path() + QStringLiteral("/Log/");
    Plant(L + QStringLiteral("2021-03-05/M_Log.log"), U("2021-03-05 23:59:59:999 √操作：d5\n"));
    Plant(L + QStringLiteral("2021-03-06/M_Log.log"), U("2021-03-06 00:00:00:000 √操作：d6a\n2021-03-06 12:30:15:500 √操作：d6b\n"));
    Plant(L + QStringLiteral("2021-03-07/M_Log.log"), U("2021-03-07 00:00:00:000 √操作：d7\n"));
    const CatResult r = Cat(QStringList{QStringLiteral("--json")} + args + QStringList{dir.path(), QStringLiteral("M")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Texts(r.recs), texts);
}

// --grep on the text, --type by the library's names, -n the last N.
void TstReader::grepTypeAndLast()
{
    QTemporaryDir dir;
    Plant(dir.path() + QStringLiteral("/Log/2021-03-05/M_Log.log"),
          U("2021-03-05 10:00:00:000 √操作：open door 1\n2021-03-05 10:00:01:000 ×错误：door jammed\n"
            "2021-03-05 10:00:02:000 +普通：门已关闭\n2021-03-05 10:00:03:000 √操作：open door 2\nsecond line\n"
            "2021-03-05 10:00:04:000  plain door\n"));
    const auto cat = [&](const QStringList &args) {
        return Texts(Cat(QStringList{QStringLiteral("--json")} + args + QStringList{dir.path(), QStringLiteral("M")}).recs);
    };
    QCOMPARE(cat({QStringLiteral("--grep"), QStringLiteral("^open door \\d$")}), (QStringList{U("open door 1")}));
    QCOMPARE(cat({QStringLiteral("--grep"), QStringLiteral("(?m)^second")}), (QStringList{U("open door 2\nsecond line")}));
    QCOMPARE(cat({QStringLiteral("--grep"), U("关闭")}), (QStringList{U("门已关闭")}));
    QCOMPARE(cat({QStringLiteral("--type"), QStringLiteral("ZQL_LOG_ERROR,elt_log_common")}), (QStringList{U("door jammed"), U("门已关闭")}));
    QCOMPARE(cat({QStringLiteral("--type"), QStringLiteral("ELT_Log_File")}), (QStringList{U("plain door")}));
    QCOMPARE(cat({QStringLiteral("-n"), QStringLiteral("2")}), (QStringList{U("open door 2\nsecond line"), U("plain door")}));
    QCOMPARE(cat({QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("--grep"), QStringLiteral("door"), QStringLiteral("--type"), QStringLiteral("operator,error")}),
             (QStringList{U("door jammed"), U("open door 2\nsecond line")}));
    QCOMPARE(cat({QStringLiteral("-n"), QStringLiteral("0")}), QStringList());
    QCOMPARE(cat({QStringLiteral("-n"), QStringLiteral("99")}).size(), 5);
}

// The JSON keys beside the first four: the type's name, the
// channel, this machine's name and the time in ISO 8601 with its offset.
void TstReader::jsonFields()
{
    QTemporaryDir dir;
    Plant(dir.path() + QStringLiteral("/Log/2026-12-23/M_Log.log"),
          U("stray\n2026-12-23 18:20:01:123 √操作：a \"q\"\\\t\n2026-12-23 18:20:02:000 ~调试：b\n2026-12-23 18:20:03:000  c\n"));
    QProcessEnvironment env = CatEnv();
    env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Shanghai"));
    const CatResult r = Cat({QStringLiteral("--json"), dir.path(), QStringLiteral("M")}, env);
    QCOMPARE(r.recs.size(), 4);
    QCOMPARE(r.recs[1].text, U("a \"q\"\\\t"));
    QStringList names;
    for (const Rec &rec : r.recs) {
        names << rec.typeName;
        QCOMPARE(rec.channel, QStringLiteral("M"));
        QCOMPARE(rec.host, QSysInfo::machineHostName());
    }
    QCOMPARE(names, (QStringList{U("plain"), U("operator"), U("debug"), U("plain")}));
    QCOMPARE(r.recs[0].timeIso, QString()); // no stamp
#ifdef Q_OS_WIN
    // The offset is the Windows time zone's, which TZ does not set.
    const QDateTime local = QDateTime::fromString(QStringLiteral("2026-12-23 18:20:01:123"), QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
    QCOMPARE(QDateTime::fromString(r.recs[1].timeIso, Qt::ISODateWithMs), local);
    QVERIFY(r.recs[1].timeIso.startsWith(QStringLiteral("2026-12-23T18:20:01.123")));
#else
    QCOMPARE(r.recs[1].timeIso, QStringLiteral("2026-12-23T18:20:01.123+08:00"));
    env.insert(QStringLiteral("TZ"), QStringLiteral("America/St_Johns"));
    QCOMPARE(Cat({QStringLiteral("--json"), dir.path(), QStringLiteral("M")}, env).recs[2].timeIso,
             QStringLiteral("2026-12-23T18:20:02.000-03:30"));
#endif
    // ASCII digits in any locale (Qt 5 formats with the system locale's).
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ar_EG.UTF-8"));
    const QString strIso = Cat({QStringLiteral("--json"), dir.path(), QStringLiteral("M")}, env).recs.value(1).timeIso;
    QVERIFY2(strIso.startsWith(QStringLiteral("2026-12-23T18:20:01.123")), qPrintable(strIso));
}


void TstReader::followWaitsForFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("waitsFor");
    QTest::newRow("the Log folder, not there yet") << U("app/Log") << U("app/Log");
    QTest::newRow("the application folder, without its Log folder") << U("app") << U("app/Log");
    QTest::newRow("nothing of it there yet") << U("new/app/Log") << U("new/app/Log");
}

// -f before the tree exists: the run says what it waits for, then prints
// the records as they come, the first day folder's and a later one's.
void TstReader::followWaitsForFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, waitsFor);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/app")));
    QVERIFY(WriteAll(dir.path() + QStringLiteral("/app/host.exe"), "a host program"));
    Follower f({dir.path() + QLatin1Char('/') + folder, QStringLiteral("M")});
    QCOMPARE(f.settle(500).size(), 0);
    QVERIFY2(DecodeLog(f.err()).contains(U("waiting for ")
                                         + QDir::toNativeSeparators(QDir(dir.path()).absoluteFilePath(waitsFor))),
             f.err().constData());
    const QString L = dir.path() + QLatin1Char('/') + waitsFor + QLatin1Char('/');
    Plant(L + QStringLiteral("2021-03-05/M_Log.log"), U("2021-03-05 10:00:00:000 √操作：r1\n"));
    QCOMPARE(Texts(f.waitFor(1)), QStringList{U("r1")});
    Plant(L + QStringLiteral("2021-03-06/M_Log.log"), U("2021-03-06 00:00:00:000 √操作：r2\n"));
    QCOMPARE(Texts(f.waitFor(2)), (QStringList{U("r1"), U("r2")}));
}

// A record's id: one for each record, the same in every run, after a
// roll-over renames its file and in a copy of the tree; from the file's
// first line (with its channel and kind), not its name.
void TstReader::recordIds()
{
    QTemporaryDir dir;
    const QString d5 = dir.path() + QStringLiteral("/Log/2021-03-05/");
    const QString sep = QStringLiteral("2021-03-05 10:00:00:000") + kSeparatorText + QLatin1Char('\n');
    const QString op = U(" √操作：");
    // Two channels begun in the same millisecond: the same first line.
    Plant(d5 + QStringLiteral("M_Log.log"), sep + Line(QStringLiteral("2021-03-05 10:00:00:000"), op, U("m1"))
                                                + Line(QStringLiteral("2021-03-05 10:00:01:000"), op, U("m2\nsecond line")));
    Plant(d5 + QStringLiteral("N_Log.log"), sep + Line(QStringLiteral("2021-03-05 10:00:00:500"), op, U("n1")));
    Plant(d5 + QStringLiteral("M_Debug.log"), sep + Line(QStringLiteral("2021-03-05 10:00:00:700"), U(" ~调试："), U("d1")));
    const QStringList args{QStringLiteral("--json"), QStringLiteral("--all-channels"), dir.path()};
    auto ids = [&](const QStringList &a) {
        QMap<QString, QString> m;
        for (const Rec &r : Cat(a).recs)
            m.insert(r.text, r.id);
        return m;
    };
    const QMap<QString, QString> first = ids(args);
    QCOMPARE(first.size(), 4);
    const QRegularExpression reId(QStringLiteral("^[0-9a-f]{16}:\\d+$"));
    QSet<QString> seen, keys;
    for (const QString &id : first) {
        QVERIFY2(reId.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
        keys.insert(id.section(QLatin1Char(':'), 0, 0));
    }
    QCOMPARE(seen.size(), 4);
    QCOMPARE(keys.size(), 3); // one a file
    QCOMPARE(first.value(U("m1")).section(QLatin1Char(':'), 1), QString::number(sep.toUtf8().size()));
    QCOMPARE(ids(args), first);

    // A roll-over: the file renamed, a new one under its name.
    QVERIFY(QFile::rename(d5 + QStringLiteral("M_Log.log"), d5 + U("M_10点00分02秒_Log.log")));
    Plant(d5 + QStringLiteral("M_Log.log"), Line(QStringLiteral("2021-03-05 10:00:02:000"), op, U("m3")));
    QMap<QString, QString> after = ids(args);
    const QString strNew = after.take(U("m3"));
    QCOMPARE(after, first);
    QVERIFY(!seen.contains(strNew) && !keys.contains(strNew.section(QLatin1Char(':'), 0, 0)));

    // A copy of the tree elsewhere; a follower; a run that goes on from a
    // state file.
    QTemporaryDir copy;
    QVERIFY(QDir().mkpath(copy.path() + QStringLiteral("/Log/2021-03-05")));
    for (const QString &f : QDir(d5).entryList(QDir::Files))
        QVERIFY(QFile::copy(d5 + f, copy.path() + QStringLiteral("/Log/2021-03-05/") + f));
    after.insert(U("m3"), strNew);
    QCOMPARE(ids({QStringLiteral("--json"), QStringLiteral("--all-channels"), copy.path()}), after);
    Follower f({QStringLiteral("--all-channels"), dir.path()});
    QMap<QString, QString> followed;
    for (const Rec &r : f.waitFor(5))
        followed.insert(r.text, r.id);
    QCOMPARE(followed, after);
    const QString strState = dir.path() + QStringLiteral("/cat.state");
    QCOMPARE(ids(args + QStringList{QStringLiteral("--state"), strState}), after);
    Plant(d5 + QStringLiteral("M_Log.log"), Line(QStringLiteral("2021-03-05 10:00:02:000"), op, U("m3"))
                                                + Line(QStringLiteral("2021-03-05 10:00:03:000"), op, U("m4")));
    const QMap<QString, QString> resumed = ids(args + QStringList{QStringLiteral("--state"), strState});
    QCOMPARE(resumed.keys(), QStringList{U("m4")});
    QCOMPARE(resumed.value(U("m4")), ids(args).value(U("m4")));
}

// A record longer than --max-record: in numbered parts, each line within
// the limit and cut between characters and escapes, all with the record's
// id and fields; joined they give the text back byte for byte.
void TstReader::longRecordsInParts()
{
    QString strText;
    for (int i = 0; strText.size() < 150000; ++i)
        strText += QStringLiteral("part %1 \"quoted\" back\\slash\ttab \x01 ").arg(i) + U("中文字符·ü ")
                   + (i % 97 == 0 ? QStringLiteral("\nline %1 of the text").arg(i) : QString());
    QTemporaryDir dir;
    Plant(dir.path() + QStringLiteral("/Log/2021-03-05/M_Log.log"),
          Line(QStringLiteral("2021-03-05 10:00:00:000"), U(" ×错误："), strText)
              + Line(QStringLiteral("2021-03-05 10:00:01:000"), U(" √操作："), U("short")));
    const QStringList args{QStringLiteral("--json"), dir.path(), QStringLiteral("M")};
    for (const qint64 nMax : {qint64(4096), qint64(65536), qint64(61440) /* the default */}) {
        const CatResult r = Cat(nMax == 61440 ? args : QStringList{QStringLiteral("--max-record"), QString::number(nMax)} + args);
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.recs.size() > 2);
        const int nParts = r.recs[0].parts;
        QCOMPARE(r.recs.size(), nParts + 1);
        QString strJoined;
        for (int i = 0; i < nParts; ++i) {
            const Rec &p = r.recs[i];
            QCOMPARE(p.part, i + 1);
            QCOMPARE(p.parts, nParts);
            QCOMPARE(p.id, r.recs[0].id);
            QCOMPARE(p.time, QStringLiteral("2021-03-05 10:00:00:000"));
            QCOMPARE(p.type, 2);
            QCOMPARE(p.file, QStringLiteral("2021-03-05/M_Log.log"));
            QVERIFY2(p.lineBytes <= nMax, qPrintable(QStringLiteral("%1 bytes").arg(p.lineBytes)));
            // Full but for the last: no more than a character short.
            if (i + 1 < nParts)
                QVERIFY2(p.lineBytes > nMax - 16, qPrintable(QStringLiteral("%1 bytes").arg(p.lineBytes)));
            strJoined += p.text;
        }
        QCOMPARE(strJoined, strText);
        QCOMPARE(r.recs.last().text, U("short"));
        QCOMPARE(r.recs.last().parts, 0); // whole, without part keys
        QVERIFY(!r.out.split('\n').last().contains("\"part\""));
    }
    const CatResult whole = Cat(QStringList{QStringLiteral("--max-record"), QStringLiteral("0")} + args);
    QCOMPARE(whole.recs.size(), 2);
    QCOMPARE(whole.recs[0].text, strText);
}

void TstReader::lastFromTheEnd_data()
{
    QTest::addColumn<QStringList>("filters");
    QTest::newRow("one channel") << QStringList();
    QTest::newRow("every channel") << QStringList{QStringLiteral("--all-channels")};
    QTest::newRow("with the error log") << QStringList{QStringLiteral("--all-channels"), QStringLiteral("--error-log")};
    QTest::newRow("a type") << QStringList{QStringLiteral("--type"), QStringLiteral("error")};
    QTest::newRow("a pattern") << QStringList{QStringLiteral("--grep"), QStringLiteral("rec\\d*7 ")};
    QTest::newRow("a time range") << QStringList{QStringLiteral("--until"), QStringLiteral("2021-03-05 10:40")};
}

// -n N reads the files from their ends: what it prints is exactly the last N
// records of the whole run, for every N, across days, channels, backups,
// the error log, records longer than a read and lines without a stamp.
void TstReader::lastFromTheEnd()
{
    QFETCH(QStringList, filters);
    QTemporaryDir dir;
    const QString L = dir.path() + QStringLiteral("/Log/");
    auto records = [](int nFrom, int nCount, int nMinute) {
        QString out;
        for (int i = nFrom; i < nFrom + nCount; ++i) {
            const QString t = QStringLiteral("2021-03-0%1 10:%2:%3:%4").arg(nMinute < 60 ? 5 : 6)
                                  .arg(nMinute % 60, 2, 10, QLatin1Char('0')).arg(i / 1000 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(i % 1000, 3, 10, QLatin1Char('0'));
            QString strText = QStringLiteral("rec%1 ").arg(i) + QString(60 + i % 50, QLatin1Char('x'));
            if (i % 500 == 3)
                strText += QStringLiteral("\nmore of rec%1").arg(i);
            if (i % 2000 == 1999)
                strText += QLatin1Char('\n') + QString(100000, QLatin1Char('y')); // longer than a read
            out += Line(t, i % 7 == 0 ? U(" ×错误：") : U(" √操作："), strText);
        }
        return out;
    };
    Plant(L + U("2021-03-05/M_09点00分00秒_Log.log"), U("stray line\n") + records(0, 3000, 20));
    Plant(L + QStringLiteral("2021-03-05/M_Log.log"), records(3000, 3000, 40));
    Plant(L + QStringLiteral("2021-03-05/N_Log.log"), records(10000, 2000, 30));
    Plant(L + QStringLiteral("2021-03-06/M_Log.log"), records(6000, 2100, 61));
    Plant(L + QStringLiteral("2021-03-06/N_Debug.log"), records(12000, 100, 61));
    Plant(L + QStringLiteral("M_Error.log"), records(20000, 50, 41));
    QStringList args = QStringList{QStringLiteral("--json"), QStringLiteral("--max-record"), QStringLiteral("0")} + filters
                       + QStringList{dir.path()};
    if (!filters.contains(QStringLiteral("--all-channels")))
        args << QStringLiteral("M");
    QList<QByteArray> lines = Cat(args).out.split('\n');
    lines.removeAll(QByteArray());
    QVERIFY(lines.size() > 100);
    for (const int n : {0, 1, 3, 40, 2049, 100000}) {
        const CatResult r = Cat(QStringList{QStringLiteral("-n"), QString::number(n)} + args);
        QCOMPARE(r.exitCode, 0);
        QByteArray expected;
        for (const QByteArray &line : lines.mid(qMax(0, lines.size() - n)))
            expected += line + '\n';
        QVERIFY2(r.out == expected, qPrintable(QStringLiteral("-n %1: %2 lines, %3 expected")
                                                   .arg(n).arg(r.out.count('\n')).arg(expected.count('\n'))));
    }
}

namespace {

// zqlog-cat with --follow --state, read by the test as a consumer reads it,
// each record's arrival timed.
class KilledReader
{
public:
    KilledReader(const QStringList &args, const QElapsedTimer &clock, std::vector<std::vector<qint64>> *pGot)
        : m_args(args), m_clock(clock), m_pGot(pGot)
    {
    }
    void start()
    {
        m_proc.reset(new QProcess);
        m_proc->setProcessEnvironment(CatEnv());
        m_proc->start(QStringLiteral(ZQLOG_CAT_PATH), m_args);
        m_proc->waitForStarted(10000);
        m_pending.clear();
    }
    // Reads for nMs; with bSlow a little at a time, as a consumer that is
    // behind.
    void read(int nMs, bool bSlow)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < nMs) {
            m_proc->waitForReadyRead(bSlow ? 2 : 20);
            take(bSlow ? 16384 : -1);
            if (bSlow)
                QThread::msleep(2);
        }
    }
    // SIGKILL; what it printed before is still read (the consumer stays),
    // and counts as come at the kill.
    qint64 kill()
    {
        m_proc->kill();
        const qint64 nAt = m_clock.elapsed();
        m_proc->waitForFinished(10000);
        take(-1, nAt);
        ++m_nKills;
        return nAt;
    }
    void stop()
    {
        m_proc->terminate();
        m_proc->waitForFinished(10000);
        take(-1);
    }
    int kills() const { return m_nKills; }

private:
    void take(qint64 nMax, qint64 nAt = -1)
    {
        m_pending += nMax < 0 ? m_proc->readAllStandardOutput() : m_proc->read(nMax);
        const qint64 nNow = nAt >= 0 ? nAt : m_clock.elapsed();
        int nFrom = 0, nEnd;
        while ((nEnd = m_pending.indexOf('\n', nFrom)) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(m_pending.mid(nFrom, nEnd - nFrom)).object();
            nFrom = nEnd + 1;
            const QString t = o.value(QStringLiteral("text")).toString();
            const size_t n = size_t(t.mid(3, t.indexOf(QLatin1Char(' ')) - 3).toInt());
            if (t.startsWith(QStringLiteral("rec")) && n < m_pGot->size())
                (*m_pGot)[n].push_back(nNow);
        }
        m_pending.remove(0, nFrom);
    }

    QStringList m_args;
    const QElapsedTimer &m_clock;
    std::vector<std::vector<qint64>> *m_pGot;
    std::unique_ptr<QProcess> m_proc;
    QByteArray m_pending;
    int m_nKills = 0;
};

} // namespace

// SIGKILL at random moments, while the reader catches up with a consumer
// that is behind and while it follows a file being written and rolled
// over: the next run goes on from the state file. No record is lost, and
// every record printed twice had first come within the last second before
// a kill (or after it, from the pipe).
void TstReader::stateSurvivesKills()
{
    QTemporaryDir dir;
    const QString L = dir.path() + QStringLiteral("/Log/");
    const int nOld = 30000, nNew = 6000;
    auto line = [](int i) {
        return QStringLiteral("2021-03-05 %1:%2:%3:%4 √操作：rec%5 ")
                   .arg(10 + i / 3600000, 2, 10, QLatin1Char('0')).arg(i / 60000 % 60, 2, 10, QLatin1Char('0'))
                   .arg(i / 1000 % 60, 2, 10, QLatin1Char('0')).arg(i % 1000, 3, 10, QLatin1Char('0')).arg(i)
               + QString(200, QLatin1Char('x')) + QLatin1Char('\n');
    };
    QString strOld;
    for (int i = 0; i < nOld; ++i)
        strOld += line(i);
    Plant(L + QStringLiteral("2021-03-05/M_Log.log"), strOld);

    std::vector<std::vector<qint64>> got(size_t(nOld + nNew));
    QElapsedTimer clock;
    clock.start();
    QList<qint64> kills;
    KilledReader reader({QStringLiteral("--follow"), QStringLiteral("--json"), QStringLiteral("--state"),
                         dir.path() + QStringLiteral("/cat.state"), dir.path(), QStringLiteral("M")},
                        clock, &got);
    QRandomGenerator rng(20261223);
    // Catching up, the consumer behind.
    for (int k = 0; k < 3; ++k) {
        reader.start();
        reader.read(200 + int(rng.bounded(600)), true);
        kills << reader.kill();
    }
    // Following: records come (one roll-over among them) while the reader
    // is killed now and then.
    reader.start();
    int nWritten = nOld;
    QElapsedTimer nextKill;
    nextKill.start();
    int nKillAfter = 300 + int(rng.bounded(500));
    while (nWritten < nOld + nNew) {
        QString strBatch;
        for (int i = 0; i < 60 && nWritten < nOld + nNew; ++i)
            strBatch += line(nWritten++);
        QVERIFY(Append(L + QStringLiteral("2021-03-05/M_Log.log"), EncodeLog(strBatch)));
        if (nWritten >= nOld + nNew / 2 && !QFile::exists(L + U("2021-03-05/M_10点30分00秒_Log.log"))) {
            QVERIFY(QFile::rename(L + QStringLiteral("2021-03-05/M_Log.log"), L + U("2021-03-05/M_10点30分00秒_Log.log")));
            Plant(L + QStringLiteral("2021-03-05/M_Log.log"), QString());
        }
        reader.read(20, false);
        if (nextKill.elapsed() > nKillAfter) {
            kills << reader.kill();
            QThread::msleep(50 + rng.bounded(200));
            reader.start();
            nextKill.restart();
            nKillAfter = 300 + int(rng.bounded(500));
        }
    }
    QElapsedTimer t;
    t.start();
    auto missing = [&] { return std::count_if(got.begin(), got.end(), [](const std::vector<qint64> &v) { return v.empty(); }); };
    while (missing() > 0 && t.elapsed() < 30000)
        reader.read(100, false);
    reader.read(300, false);
    reader.stop();

    long nLost = 0, nDoubled = 0;
    qint64 nOldest = 0;
    for (const std::vector<qint64> &v : got) {
        if (v.empty()) {
            ++nLost;
            continue;
        }
        for (size_t i = 1; i < v.size(); ++i) {
            ++nDoubled;
            // The kill that made it come again, and how long before it the
            // record had first come.
            qint64 nKill = -1;
            for (const qint64 k : kills)
                if (k >= v[i - 1] && k <= v[i])
                    nKill = nKill < 0 ? k : qMin(nKill, k);
            QVERIFY2(nKill >= 0, "printed twice without a kill between");
            nOldest = qMax(nOldest, nKill - v[i - 1]);
        }
    }
    qInfo("%d kills; %ld records lost, %ld printed twice, the oldest of them first printed %lld ms before its kill",
          int(kills.size()), nLost, nDoubled, nOldest);
    QCOMPARE(int(kills.size()), reader.kills());
    QVERIFY(kills.size() >= 5);
    QCOMPARE(nLost, 0L);
    QVERIFY2(nOldest <= 1000, qPrintable(QStringLiteral("%1 ms").arg(nOldest)));
}

namespace {

QString GoldenDir()
{
    return QStringLiteral(ZQL_READER_GOLDEN_DIR);
}

// The reader's zone for the golden runs and the table below: Shanghai's,
// which has no summer time (a Windows program keeps the system's zone).
QProcessEnvironment ZoneEnv()
{
    QProcessEnvironment e = CatEnv();
#ifndef Q_OS_WIN
    e.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Shanghai"));
#endif
    return e;
}

// The test in the reader's zone while it lives, for the times it works out.
class ReaderZone
{
public:
    ReaderZone()
    {
#ifndef Q_OS_WIN
        m_bHad = qEnvironmentVariableIsSet("TZ");
        m_old = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        ::tzset();
#endif
    }
    ~ReaderZone()
    {
#ifndef Q_OS_WIN
        if (m_bHad)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        ::tzset();
#endif
    }

private:
    bool m_bHad = false;
    QByteArray m_old;
};

// JSON lines as the golden outputs have them: this machine's name as HOST;
// on Windows, whose zone TZ does not set, time_iso's offset left out.
QByteArray Masked(const QByteArray &json)
{
    QString s = QString::fromUtf8(json);
    s.replace(QStringLiteral(",\"host\":\"") + QSysInfo::machineHostName() + QStringLiteral("\","),
              QStringLiteral(",\"host\":\"HOST\","));
#ifdef Q_OS_WIN
    static const QRegularExpression offset(QStringLiteral("(\"time_iso\":\"[^\"]{23})[-+]\\d\\d:\\d\\d\""));
    s.replace(offset, QStringLiteral("\\1\""));
#endif
    return s.toUtf8();
}

QString StampOf(const QDateTime &dt)
{
    return QLocale::c().toString(dt, QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
}

// A local stamp of the files as the moment in UTC, in the same form.
QString UtcStamp(const QString &strStamp)
{
    return StampOf(QDateTime::fromString(strStamp, QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz")).toUTC());
}

// The table's texts for the fixed tree: DIR, {host}, {utc:STAMP} (that
// local stamp in UTC), {utciso:STAMP} (as time_iso in UTC) and {c1}, the C1
// control character U+009B as a terminal is shown it: escaped where the
// output is UTF-8, else as the output's codec has it.
QString Expand(QString s, const QString &strDir)
{
    s.replace(QStringLiteral("DIR"), strDir);
    s.replace(QStringLiteral("{host}"), QSysInfo::machineHostName());
    QTextCodec *out = QTextCodec::codecForLocale();
    s.replace(QStringLiteral("{c1}"), out->mibEnum() == 106 ? QStringLiteral("\\xc2\\x9b")
                                                            : out->toUnicode(out->fromUnicode(QString(QChar(0x9B)))));
    static const QRegularExpression utc(QStringLiteral("\\{utc(iso)?:([^}]*)\\}"));
    for (QRegularExpressionMatch m = utc.match(s); m.hasMatch(); m = utc.match(s)) {
        QString t = UtcStamp(m.captured(2));
        if (!m.captured(1).isEmpty())
            t = t.left(10) + QLatin1Char('T') + t.mid(11, 8) + QLatin1Char('.') + t.right(3) + QStringLiteral("+00:00");
        s.replace(m.capturedStart(), m.capturedLength(), t);
    }
    return s;
}

#ifndef Q_OS_WIN
// zqlog-cat on a terminal of its own (a pseudo-terminal): what it wrote
// there, standard output and error together, line feeds as they were.
CatResult CatOnTerminal(const QStringList &args, const QProcessEnvironment &env)
{
    CatResult r;
    std::vector<QByteArray> store;
    std::vector<char *> argv, envp;
    store.push_back(QByteArrayLiteral(ZQLOG_CAT_PATH));
    for (const QString &a : args)
        store.push_back(QFile::encodeName(a));
    const size_t nArgs = store.size();
    for (const QString &e : env.toStringList())
        store.push_back(e.toLocal8Bit());
    for (size_t i = 0; i < store.size(); ++i)
        (i < nArgs ? argv : envp).push_back(store[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int fd = -1;
    const pid_t pid = ::forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        return r;
    char buf[4096];
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 30000) <= 0)
            break;
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0)
            break; // EIO once the reader has gone
        r.out.append(buf, int(n));
    }
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out.replace("\r\n", "\n"); // the terminal's own
    return r;
}
#endif

} // namespace

void TstReader::goldenOutput_data()
{
    QTest::addColumn<QStringList>("args");
    QFile runs(GoldenDir() + QStringLiteral("/runs"));
    QVERIFY(runs.open(QIODevice::ReadOnly));
    for (const QByteArray &line : runs.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        QTest::newRow(qPrintable(fields.first())) << QStringList(fields.mid(1));
    }
}

// Plain and --json output off a terminal, byte for byte as the reader has
// always written it (tests/data/reader-golden: a fixed tree, what the reader
// printed for it, and make-golden.sh that wrote it). On Windows the plain
// lines are in the system code page, and TZ does not set the zone.
void TstReader::goldenOutput()
{
    QFETCH(QStringList, args);
    ReaderZone zone;
    args.replaceInStrings(QRegularExpression(QStringLiteral("^DIR$")), GoldenDir() + QStringLiteral("/tree"));
    const CatResult r = Cat(args, ZoneEnv());
    QCOMPARE(r.exitCode, 0);
    QByteArray golden = ReadAll(GoldenDir() + QLatin1Char('/') + QLatin1String(QTest::currentDataTag()) + QStringLiteral(".out"));
    QVERIFY(!golden.isEmpty());
    if (args.contains(QStringLiteral("--json"))) {
        QCOMPARE(Masked(r.out), Masked(golden));
    } else {
#ifdef Q_OS_WIN
        golden = QTextCodec::codecForLocale()->fromUnicode(QString::fromUtf8(golden));
#endif
        QCOMPARE(r.out, golden);
    }
}

void TstReader::operatorOptions_data()
{
    QTest::addColumn<QString>("tree"); // "fixed" (the golden tree) or "now" (planted around now)
    QTest::addColumn<QString>("via");  // "" a pipe, or "pty" and what its environment adds
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");  // fixed: the output; now: the labels of the lines, in order
    QTest::addColumn<QString>("err");  // a part of standard error; empty: nothing there
    const auto L = [](std::initializer_list<const char *> l) {
        QStringList out;
        for (const char *s : l)
            out << QString::fromUtf8(s);
        return out;
    };
    const QString none, fixed = U("fixed"), now = U("now"), pty = U("pty");
    const QString ctl = U("2021-03-05 09:13:00:000 ×错误：\x1b[31mred\x1b[0m bell\x07 cr\rover del\x7f c1\u009bend");
    const QString ctlShown = U("2021-03-05 09:13:00:000 ×错误：\\x1b[31mred\\x1b[0m bell\\x07 cr\\x0dover del\\x7f c1{c1}end");
    const QString red = U("\x1b[1;31m"), grey = U("\x1b[90m"), reset = U("\x1b[0m");
    const QString ctlJson = U(R"({"time":"2021-03-05 09:13:00:000","type":2,"text":"\u001b[31mred\u001b[0m bell\u0007 cr\rover del\u007f c1\u009bend","file":"2021-03-05/Main_Log.log","type_name":"error","channel":"Main","host":"{host}","time_iso":")")
                            + U("{utciso:2021-03-05 09:13:00:000}") + U(R"(","id":"c1a7957bda05cf2d:235"})") + U("\n");
    const QStringList at0913 = L({"--type", "error", "--since", "2021-03-05 09:13", "--until", "2021-03-05 09:13", "DIR", "Main"});
    const QStringList at0913Json = L({"--json", "--utc", "--type", "error", "--since", "{utc:2021-03-05 09:13:00:000}", "--until",
                                      "{utc:2021-03-05 09:13:00:999}", "DIR", "Main"});

    // -r, -g, and short options together.
    QTest::newRow("-r: newest first") << fixed << none << L({"-r", "--since", "2021-03-05 09:00", "--until", "2021-03-05 09:02", "DIR", "Main"})
        << U("2021-03-05 09:02:00:000 √操作：first line\n  second line\n  third line\n"
             "2021-03-05 09:01:00:000 +普通：common record\n2021-03-05 09:00:00:100 √操作：host started\n") << none;
    QTest::newRow("-r: a tie in time the other way round") << fixed << none << L({"-r", "--type", "error,debug", "--since", "2021-03-05 09:13", "--until", "2021-03-05 09:13", "DIR", "Main"})
        << ctl + U("\n2021-03-05 09:13:00:000 ~调试：debug at the same time as an error\n") << none;
    QTest::newRow("-r -n 2: the newest two") << fixed << none << L({"-r", "-n", "2", "--all-channels", "DIR"})
        << U("[Main] 2021-03-06 08:30:00:000 √操作：numbered file\n[Main] 2021-03-06 08:00:01:000 √操作：no line feed yet\n") << none;
    QTest::newRow("-rn1") << fixed << none << L({"-rn1", "DIR", "Srv"}) << U("2021-03-05 10:30:00:000 √操作：srv second file\n") << none;
    QTest::newRow("-g") << fixed << none << L({"-g", "srv (first|error)", "DIR", "Srv"})
        << U("2021-03-05 10:00:00:000 √操作：srv first\n2021-03-05 10:20:00:000 ×错误：srv error\n") << none;
    QTest::newRow("-rgfirst") << fixed << none << L({"-rgfirst", "DIR", "Srv"}) << U("2021-03-05 10:00:00:000 √操作：srv first\n") << none;

    // Several channels, merged in time order.
    const QString srvGbk = U("[Srv] 2021-03-05 10:20:00:000 ×错误：srv error\n[Gbk] 2021-03-06 07:00:01:000 ×错误：温度 gbk\n");
    QTest::newRow("-u twice") << fixed << none << L({"-u", "Gbk", "-u", "Srv", "--type", "error", "DIR"}) << srvGbk << none;
    QTest::newRow("channels as arguments, one without a file") << fixed << none << L({"--type", "error", "DIR", "Gbk", "Nope", "Srv"})
        << srvGbk << U("no log file of channel Nope under ");
    QTest::newRow("-u and an argument, one channel") << fixed << none << L({"-u", "Srv", "--type", "error", "DIR", "Srv"})
        << U("2021-03-05 10:20:00:000 ×错误：srv error\n") << none;
    QTest::newRow("--list-channels") << fixed << none << L({"--list-channels", "DIR"})
        << U("Gbk\t2021-03-06\t2021-03-06\t1\t1\t86\nMain\t2021-03-05\t2021-03-06\t2\t5\t5246\nSrv\t2021-03-05\t2021-03-05\t1\t2\t256\n") << none;
    QTest::newRow("--list-channels --json of some days, with the error logs") << fixed << none
        << L({"--list-channels", "--json", "--error-log", "--from", "2021-03-06", "DIR"})
        << U("{\"channel\":\"Gbk\",\"first_day\":\"2021-03-06\",\"last_day\":\"2021-03-06\",\"days\":1,\"files\":1,\"bytes\":86}\n"
             "{\"channel\":\"Main\",\"first_day\":\"2021-03-06\",\"last_day\":\"2021-03-06\",\"days\":1,\"files\":3,\"bytes\":4296}\n") << none;

    // --utc: the times given and printed.
    QTest::newRow("--utc: stamps given and printed in UTC") << fixed << none
        << L({"--utc", "--type", "plain,error", "--until", "{utc:2021-03-05 09:10:00:000}", "DIR", "Main"})
        << U("{utc:2021-03-05 09:03:00:000} ×错误：write failed\n  at block 7\n{utc:2021-03-05 09:05:03:000} ×错误：disk almost full\n"
             "{utc:2021-03-05 09:10:00:000}  plain record\n") << none;
    QTest::newRow("--utc: a line without a stamp as it is") << fixed << none << L({"--utc", "--type", "plain", "DIR", "Main"})
        << U("stray line before the first stamp\n{utc:2021-03-05 09:10:00:000}  plain record\n") << none;
    QTest::newRow("--utc --json: time_iso in UTC, time as in the file") << fixed << none << L({"--utc", "--json", "--type", "keydown", "DIR", "Main"})
        << U(R"({"time":"2021-03-05 09:11:00:000","type":5,"text":"F5","file":"2021-03-05/Main_Log.log","type_name":"keydown","channel":"Main","host":"{host}","time_iso":"{utciso:2021-03-05 09:11:00:000}","id":"c1a7957bda05cf2d:151"})") + U("\n") << none;

    // Colour and control bytes.
    QTest::newRow("--color=always: error and debug lines coloured, control bytes escaped") << fixed << none
        << L({"--color=always", "--type", "error,debug,operator", "--since", "2021-03-05 09:03", "--until", "2021-03-05 09:13", "DIR", "Main"})
        << red + U("2021-03-05 09:03:00:000 ×错误：write failed") + reset + U("\n") + red + U("  at block 7") + reset + U("\n")
               + red + U("2021-03-05 09:05:03:000 ×错误：disk almost full") + reset + U("\n")
               + grey + U("2021-03-05 09:10:30:000 ~调试：debug one") + reset + U("\n")
               + U("2021-03-05 09:12:00:000 √操作：with a\ttab\n")
               + grey + U("2021-03-05 09:13:00:000 ~调试：debug at the same time as an error") + reset + U("\n")
               + red + ctlShown + reset + U("\n") << none;
    QTest::newRow("--color=always, several channels: the channel coloured too") << fixed << none
        << L({"--color", "always", "--type", "error", "DIR", "Srv", "Gbk"})
        << red + U("[Srv] 2021-03-05 10:20:00:000 ×错误：srv error") + reset + U("\n") + red
               + U("[Gbk] 2021-03-06 07:00:01:000 ×错误：温度 gbk") + reset + U("\n") << none;
    QTest::newRow("--color=never into a pipe: the bytes as they are") << fixed << none << QStringList{U("--color=never")} + at0913
        << ctl + U("\n") << none;
    QTest::newRow("--color=always --json: no colour, DEL and C1 escaped too") << fixed << none
        << QStringList{U("--color=always")} + at0913Json << ctlJson << none;
#ifndef Q_OS_WIN
    QTest::newRow("a terminal: colour and escapes") << fixed << pty << at0913 << red + ctlShown + reset + U("\n") << none;
    QTest::newRow("a terminal with NO_COLOR: escapes only") << fixed << U("pty NO_COLOR=1") << at0913 << ctlShown + U("\n") << none;
    QTest::newRow("a terminal, TERM=dumb: escapes only") << fixed << U("pty TERM=dumb") << at0913 << ctlShown + U("\n") << none;
    QTest::newRow("a terminal, --color=never: escapes only") << fixed << pty << QStringList{U("--color=never")} + at0913
        << ctlShown + U("\n") << none;
    QTest::newRow("a terminal, --json") << fixed << pty << at0913Json << ctlJson << none;
#endif

    // Times from now: N, the moment the run starts.
    QTest::newRow("--since -1h") << now << none << L({"--since", "-1h", "DIR", "Ago"}) << U("a59m a30s f10m") << none;
    QTest::newRow("--since -1h --until now") << now << none << L({"--since", "-1h", "--until", "now", "DIR", "Ago"}) << U("a59m a30s") << none;
    QTest::newRow("-2d to -1d") << now << none << L({"--since", "-2d", "--until", "-1d", "DIR", "Ago"}) << U("a47h a25h") << none;
    QTest::newRow("-1w to -46hours") << now << none << L({"--since=-1w", "--until=-46hours", "DIR", "Ago"}) << U("a47h") << none;
    QTest::newRow("parts with a space") << now << none << L({"--since", "-2h 1min", "--until", "-1h30min", "DIR", "Ago"}) << U("a2h") << none;
    QTest::newRow("seconds") << now << none << L({"--since", "-90s", "--until", "-10sec", "DIR", "Ago"}) << U("a30s") << none;
    QTest::newRow("+: the future") << now << none << L({"--since", "+1min", "DIR", "Ago"}) << U("f10m") << none;
    QTest::newRow("-r --since -1h") << now << none << L({"-r", "--since", "-1h", "DIR", "Ago"}) << U("f10m a30s a59m") << none;
    QTest::newRow("today") << now << none << L({"--since", "today", "DIR", "Days"}) << U("t0start t0end m1start") << none;
    QTest::newRow("until today: to its end") << now << none << L({"--until", "Today", "DIR", "Days"})
        << U("y2end y1start y1end t0start t0end") << none;
    QTest::newRow("yesterday, all of it") << now << none << L({"--since", "yesterday", "--until", "YESTERDAY", "DIR", "Days"})
        << U("y1start y1end") << none;
    QTest::newRow("tomorrow") << now << none << L({"--since", "tomorrow", "DIR", "Days"}) << U("m1start") << none;
    QTest::newRow("--utc today: the UTC day") << now << none << L({"--utc", "--since", "today", "--until", "today", "DIR", "UtcDays"})
        << U("ut0start ut0end") << none;
    QTest::newRow("--utc until yesterday") << now << none << L({"--utc", "--until", "yesterday", "DIR", "UtcDays"}) << U("uy1end") << none;
}

// The options an operator reaches for first: -r, -g, several channels,
// --list-channels, --utc, colour and escaped control bytes on a terminal
// (a pseudo-terminal here; --color=always elsewhere, also under Wine), and
// times from now. The clock is faketime's, frozen at 00:30 (so that an hour
// ago is another day) where it can reach the reader; else the wall clock,
// with margins of seconds around each bound.
void TstReader::operatorOptions()
{
    QFETCH(QString, tree);
    QFETCH(QString, via);
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    QFETCH(QString, err);
    ReaderZone zone;
    QTemporaryDir dir;
    QProcessEnvironment env = ZoneEnv();
    QStringList prefix;
    QString expected;
    if (tree == QLatin1String("fixed")) {
        args = Expand(args.join(QLatin1Char('\x1f')), GoldenDir() + QStringLiteral("/tree")).split(QLatin1Char('\x1f'));
        expected = Expand(out, QString());
    } else {
        const bool bFake = HaveFakeTime();
        const QDateTime N = bFake ? QDateTime(QDate(2021, 3, 6), QTime(0, 30)) : QDateTime::currentDateTime();
        if (bFake)
            prefix = QStringList{QStringLiteral("faketime"), StampOf(N).left(19)};
        const QDate D = N.date(), DU = N.toUTC().date();
        auto day = [](const QDate &d, int h, int m, int s, int ms) { return QDateTime(d, QTime(h, m, s, ms)); };
        auto utcDay = [](const QDate &d, int h, int m, int s, int ms) { return QDateTime(d, QTime(h, m, s, ms), Qt::UTC).toLocalTime(); };
        const struct {
            const char *szChannel, *szLabel;
            QDateTime when;
        } planted[] = {
            {"Ago", "a47h", N.addSecs(-47 * 3600)},  {"Ago", "a25h", N.addSecs(-25 * 3600)},
            {"Ago", "a2h", N.addSecs(-2 * 3600)},    {"Ago", "a59m", N.addSecs(-59 * 60)},
            {"Ago", "a30s", N.addSecs(-30)},         {"Ago", "f10m", N.addSecs(10 * 60)},
            {"Days", "y2end", day(D.addDays(-2), 23, 59, 59, 999)}, {"Days", "y1start", day(D.addDays(-1), 0, 0, 0, 0)},
            {"Days", "y1end", day(D.addDays(-1), 23, 59, 59, 999)}, {"Days", "t0start", day(D, 0, 0, 0, 0)},
            {"Days", "t0end", day(D, 23, 59, 59, 999)},             {"Days", "m1start", day(D.addDays(1), 0, 0, 0, 0)},
            {"UtcDays", "uy1end", utcDay(DU.addDays(-1), 23, 59, 59, 999)}, {"UtcDays", "ut0start", utcDay(DU, 0, 0, 0, 0)},
            {"UtcDays", "ut0end", utcDay(DU, 23, 59, 59, 999)},             {"UtcDays", "um1start", utcDay(DU.addDays(1), 0, 0, 0, 0)},
        };
        // Each channel's records in time order, in the day folders of their stamps.
        QHash<QString, QString> files, lines;
        for (const auto &p : planted) {
            const QString strStamp = StampOf(p.when);
            const QString line = Line(strStamp, U(" √操作："), QLatin1String(p.szLabel));
            files[QStringLiteral("/Log/") + strStamp.left(10) + QLatin1Char('/') + QLatin1String(p.szChannel)
                  + QStringLiteral("_Log.log")] += line;
            lines.insert(QLatin1String(p.szLabel), line);
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            Plant(dir.path() + it.key(), it.value());
        for (const QString &strLabel : out.split(QLatin1Char(' '))) {
            const QString line = lines.value(strLabel, QStringLiteral("(no record %1)\n").arg(strLabel));
            expected += args.contains(QStringLiteral("--utc")) ? UtcStamp(line.left(23)) + line.mid(23) : line;
        }
        args.replaceInStrings(QRegularExpression(QStringLiteral("^DIR$")), dir.path());
    }
    CatResult r;
    if (via.startsWith(QLatin1String("pty"))) {
#ifndef Q_OS_WIN
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        for (const QString &e : via.split(QLatin1Char(' ')).mid(1))
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        r = CatOnTerminal(args, env);
#endif
    } else {
        r = Cat(args, env, prefix);
    }
    QCOMPARE(r.exitCode, 0);
    const QByteArray want = args.contains(QStringLiteral("--json")) ? expected.toUtf8() : QTextCodec::codecForLocale()->fromUnicode(expected);
    QCOMPARE(r.out, want);
    if (err.isEmpty())
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    else
        QVERIFY2(DecodeLog(r.err).contains(err), r.err.constData());
}

QTEST_GUILESS_MAIN(TstReader)
#include "tst_reader.moc"
