// Load and concurrency: many host threads and the clock under two mutexes
// (several processes on one channel: tst_sharedfile). The multithreaded host tests/host/zql_stress.cpp
// does the calls; these tests read back every file it left and check that
// each record is there exactly once, whole, on its own line, in its
// thread's order.
#include "stresscheck.h"

#include <QtTest>

#include <QDateTime>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ZQL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZQL_SANITIZED 1
#endif

namespace {

// Sanitizers slow the writers down several times; the load that needs no
// fixed volume (the clock test) adapts so that every test stays well under
// a minute on two cores.
#ifdef ZQL_SANITIZED
constexpr int kScale = 4;
#else
constexpr int kScale = 1;
#endif

// Under Wine a call costs about the same at any record size, and a hundred
// times more than on Linux: the loads that need their volume (roll-overs)
// send fewer, larger records, and the clock test far fewer calls.
#ifdef Q_OS_WIN
constexpr int kFewerCalls = 8;
constexpr int kClockCalls = 400;
#else
constexpr int kFewerCalls = 1;
constexpr int kClockCalls = 1;
#endif

const QByteArray kIni = "[system]\nDebug=1\nLogSaveDay=30\nMergeDebugLog=1\nLocalIP=10.0.0.1\n";

} // namespace

class TstLoad : public QObject
{
    Q_OBJECT

private slots:
    void manyThreadsBothVariants();
    void manyChannelsFewDescriptors();
    void clockUnderTwoMutexes();
    void hostThreadsOutliveUnload_data();
    void hostThreadsOutliveUnload();
};

// 16 threads on 8 channels (4 normal, 4 timed), 1 KiB records enough for
// several roll-overs a second, while 2 threads use the direct file log on
// two files, 2 threads ask GetDebug and GetLocalIPFromIni, and Debug.ini is
// rewritten (and re-read every 101st record).
void TstLoad::manyThreadsBothVariants()
{
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni(kIni);
    const QStringList normal = Names(QStringLiteral("N"), 4), timed = Names(QStringLiteral("T"), 4);
    const QStringList channels = normal + timed;
    // Not scaled by volume: each channel must take more than one full file.
    // 16 x 6000 x 1 KiB over 8 channels: 12 MB each, above the 10 MiB cap.
    const int nWriters = 16, nRecords = 6000 / kFewerCalls, nSize = 1024 * kFewerCalls;
    const int nFilers = 2, nFileRecords = 3000 / kFewerCalls;
    // Types by sequence number: operation, debug (merged), error, common...
    const QList<int> types{4, 1, 5, 6, 0, 2, 3, 4};
    const QString strFile0 = app.appDir() + QStringLiteral("/direct0.log");
    const QString strFile1 = app.appDir() + QStringLiteral("/direct1.log");

    const QStringList args{
        QStringLiteral("--channels"), ChannelArg(normal, 0) + QLatin1Char(',') + ChannelArg(timed, 1),
        QStringLiteral("--writers"), QString::number(nWriters),
        QStringLiteral("--records"), QString::number(nRecords),
        QStringLiteral("--size"), QString::number(nSize),
        QStringLiteral("--types"), QStringLiteral("4,1,5,6,0,2,3,4"),
        QStringLiteral("--filelog"), strFile0 + QLatin1Char(',') + strFile1,
        QStringLiteral("--filers"), QString::number(nFilers),
        QStringLiteral("--filerecords"), QString::number(nFileRecords),
        QStringLiteral("--filesize"), QStringLiteral("200"),
        QStringLiteral("--queriers"), QStringLiteral("2"),
        QStringLiteral("--ini"), QStringLiteral("1")};
    QElapsedTimer timer;
    timer.start();
    const StressResult r = Finish(StartStress(app, args));
    qInfo("stress host ran %.1f s", timer.elapsed() / 1000.0);
    QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.describe()));
    QCOMPARE(r.writerSent.size(), nWriters);
    for (int t = 0; t < nWriters; ++t) {
        QCOMPARE(r.writerSent[t], long(nRecords));
        QCOMPARE(r.writerFailed[t], 0L);
    }
    QCOMPARE(r.filerSent, (QList<long>{nFileRecords, nFileRecords}));
    QCOMPARE(r.filerFailed, (QList<long>{0, 0}));
    for (const char *label : {"写入失败：", "文件打开失败：", "备份失败：", "文件已被删除："})
        QVERIFY2(r.messages.value(QString::fromUtf8(label)) == 0, qPrintable(r.describe()));

    // The channels' files.
    QMap<QString, QList<LogFile>> byChannel;
    QString why;
    QVERIFY2(ListLogFiles(app.logDir(), QSet<QString>(timed.begin(), timed.end()), byChannel, why), qPrintable(why));
    QCOMPARE(QStringList(byChannel.keys()), QStringList(channels)); // sorted: N0..N3, T0..T3
    Tally ops, errs;
    CheckOptions o;
    o.nSize = nSize;
    o.types = types;
    int nRollOvers = 0;
    QMap<QString, int> rollsPerSecond;
    for (const QString &ch : channels) {
        QList<LogFile> opFiles, errFiles;
        for (const LogFile &f : byChannel.value(ch))
            (f.bError ? errFiles : opFiles) << f;
        const long nSepBefore = ops.nSeparators;
        CheckFiles(opFiles, ch.toUtf8(), o, ops);
        CheckFiles(errFiles, ch.toUtf8(), o, errs);
        // One separator: the normal variant's first open, and only there.
        QCOMPARE(ops.nSeparators - nSepBefore, timed.contains(ch) ? 0L : 1L);
        nRollOvers += opFiles.size() - 1;
        for (const LogFile &f : opFiles)
            if (!f.time.isEmpty() && !(f.bTimed && f.nRank == 0))
                ++rollsPerSecond[f.day + f.time];
    }
    QVERIFY2(ops.faults.isEmpty(), qPrintable(ops.faults.join(QLatin1Char('\n'))));
    QVERIFY2(errs.faults.isEmpty(), qPrintable(errs.faults.join(QLatin1Char('\n'))));
    // Each channel took more than one file's worth: every one rolled over.
    QVERIFY2(nRollOvers >= channels.size(), qPrintable(QString::number(nRollOvers)));
    int nMaxPerSecond = 0;
    for (int n : rollsPerSecond)
        nMaxPerSecond = qMax(nMaxPerSecond, n);
    qInfo("%d roll-overs, at most %d within one clock second", nRollOvers, nMaxPerSecond);

    QStringList faults;
    const Completeness opComplete = CheckComplete(ops, "A", r.writerSent, [](int, long) { return true; }, faults);
    // Type 2 records are in the error files too, once.
    const Completeness errComplete = CheckComplete(
        errs, "A", r.writerSent, [&](int, long k) { return types[int(k % types.size())] == 2; }, faults);
    QVERIFY(errComplete.nExpected > 0);
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("operation logs: %1; error logs: %2\n")
                                              .arg(opComplete.describe(), errComplete.describe())
                                          + faults.join(QLatin1Char('\n'))));

    // The direct file log: two files, both threads in each, in order.
    Tally direct;
    CheckOptions od;
    od.nSize = 200;
    od.types = {3};
    od.kind = 'F';
    od.bAllowSeparator = false;
    CheckFiles({LogFile{strFile0}}, "0", od, direct);
    CheckFiles({LogFile{strFile1}}, "1", od, direct);
    QVERIFY2(direct.faults.isEmpty(), qPrintable(direct.faults.join(QLatin1Char('\n'))));
    CheckComplete(direct, "A", r.filerSent, [](int, long) { return true; }, faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    // Last, so that the files are checked whatever the answers were. A
    // query or a record that finds Debug off means a re-read missed Debug.ini.
    QCOMPARE(r.messages.value(QStringLiteral("不写调试日志：")), 0L);
    QVERIFY2(r.nQueries > 0 && r.nQueryBad == 0,
             qPrintable(QStringLiteral("%1 queries, %2 bad").arg(r.nQueries).arg(r.nQueryBad)));
    QVERIFY(r.nIni > 0);
    // The address changed under the queriers: Debug.ini was re-read.
    QVERIFY2(r.nIPChanges > 0, qPrintable(QString::number(r.nIni)));
}

// WriteLog and WriteFileLog stamp their lines under different mutexes, so
// the clock is read and formatted on several threads at once. A clock that
// runs a thousand times faster than real time (when faketime is there) makes
// every few calls start a new second and crosses several midnights.
// 8 threads on 600 channels (an operation log and an error log each, 1200
// files; half of them timed), under a limit of 1024 descriptors: the
// writers close one another's files used longest ago to stay within 256
// open, each only while it holds that channel's writer's role, and every
// file is opened again at its next record. No call fails, every record is
// there once in its channel's files and in its error log, in its thread's
// order, and each normal channel has one separator.
void TstLoad::manyChannelsFewDescriptors()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QStringList normal = Names(QStringLiteral("N"), 300), timed = Names(QStringLiteral("T"), 300);
    const int nWriters = 8, nRecords = 3000 / kScale / kFewerCalls;
    const QStringList args{QStringLiteral("--channels"), ChannelArg(normal, 0) + QLatin1Char(',') + ChannelArg(timed, 1),
                           QStringLiteral("--writers"), QString::number(nWriters),
                           QStringLiteral("--records"), QString::number(nRecords),
                           QStringLiteral("--size"), QStringLiteral("100"),
                           QStringLiteral("--types"), QStringLiteral("2"),
                           QStringLiteral("--nofile"), QStringLiteral("1024")};
    const StressResult r = Finish(StartStress(app, args));
    QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.describe()));
    QCOMPARE(r.writerSent.size(), nWriters);
    QCOMPARE(Sum(r.writerFailed), 0L);
    for (const char *label : {"写入失败：", "文件打开失败：", "备份失败：", "文件已被删除："})
        QVERIFY2(r.messages.value(QString::fromUtf8(label)) == 0, qPrintable(r.describe()));

    QMap<QString, QList<LogFile>> byChannel;
    QString why;
    QVERIFY2(ListLogFiles(app.logDir(), QSet<QString>(timed.begin(), timed.end()), byChannel, why), qPrintable(why));
    // Writer t writes to channels t, t + 1, ...: with fewer records (Wine)
    // not every channel gets one, but far more files than the bound.
    QCOMPARE(byChannel.size(), qMin(normal.size() + timed.size(), nRecords + nWriters - 1));
    Tally ops, errs;
    CheckOptions o;
    o.nSize = 100;
    o.types = {2};
    QStringList faults;
    for (auto it = byChannel.cbegin(); it != byChannel.cend(); ++it) {
        QList<LogFile> opFiles, errFiles;
        for (const LogFile &f : it.value())
            (f.bError ? errFiles : opFiles) << f;
        const long nSepBefore = ops.nSeparators;
        CheckFiles(opFiles, it.key().toUtf8(), o, ops);
        CheckFiles(errFiles, it.key().toUtf8(), o, errs);
        if (ops.nSeparators - nSepBefore != (timed.contains(it.key()) ? 0 : 1) && faults.size() < 10)
            faults << QStringLiteral("%1: %2 separators").arg(it.key()).arg(ops.nSeparators - nSepBefore);
        if (opFiles.size() != 1 || errFiles.size() != 1)
            faults << QStringLiteral("%1: %2 files").arg(it.key()).arg(it.value().size());
    }
    faults << ops.faults << errs.faults;
    const Completeness opComplete = CheckComplete(ops, "A", r.writerSent, [](int, long) { return true; }, faults);
    const Completeness errComplete = CheckComplete(errs, "A", r.writerSent, [](int, long) { return true; }, faults);
    qInfo("operation logs: %s; error logs: %s", qPrintable(opComplete.describe()), qPrintable(errComplete.describe()));
    QVERIFY2(opComplete.isComplete() && errComplete.isComplete() && faults.isEmpty(),
             qPrintable(faults.mid(0, 20).join(QLatin1Char('\n'))));
}

void TstLoad::clockUnderTwoMutexes()
{
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni(kIni);
    const int nWriters = 4, nFilers = 4;
    // Two million calls, a quarter of that under a sanitizer; bounded in time.
    const int nRecords = 400000 / kScale / kClockCalls, nFileRecords = 100000 / kScale / kClockCalls;
    QStringList files;
    for (int i = 0; i < 8; ++i)
        files << app.appDir() + QStringLiteral("/clock%1.log").arg(i);
    const QStringList args{
        QStringLiteral("--channels"), QStringLiteral("C:0,CT:1"),
        QStringLiteral("--writers"), QString::number(nWriters),
        QStringLiteral("--records"), QString::number(nRecords),
        QStringLiteral("--size"), QStringLiteral("24"),
        QStringLiteral("--types"), QStringLiteral("4"),
        QStringLiteral("--filelog"), files.join(QLatin1Char(',')),
        QStringLiteral("--filers"), QString::number(nFilers),
        QStringLiteral("--filerecords"), QString::number(nFileRecords),
        QStringLiteral("--filesize"), QStringLiteral("24"),
        QStringLiteral("--seconds"), QString::number(kScale > 1 ? 10 : 15)};
    const QString strFake = HaveFakeTime() ? QStringLiteral("@2021-03-05 23:59:00 x1000") : QString();
    QElapsedTimer timer;
    timer.start();
    const StressResult r = Finish(StartStress(app, args, strFake));
    QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.describe()));
    QCOMPARE(Sum(r.writerFailed), 0L);
    QCOMPARE(Sum(r.filerFailed), 0L);
    const long nCalls = Sum(r.writerSent) + Sum(r.filerSent);
    qInfo("%ld calls in %.1f s (%s)", nCalls, timer.elapsed() / 1000.0,
          strFake.isEmpty() ? "real clock" : qPrintable(strFake));

    // Every line of every file: a well-formed stamp, whole, in order.
    QMap<QString, QList<LogFile>> byChannel;
    QString why;
    QVERIFY2(ListLogFiles(app.logDir(), {QStringLiteral("CT")}, byChannel, why), qPrintable(why));
    Tally ops;
    CheckOptions o;
    o.nSize = 24;
    for (const QString &ch : {QStringLiteral("C"), QStringLiteral("CT")})
        CheckFiles(byChannel.value(ch), ch.toUtf8(), o, ops);
    QVERIFY2(ops.faults.isEmpty(), qPrintable(ops.faults.join(QLatin1Char('\n'))));
    QStringList faults;
    CheckComplete(ops, "A", r.writerSent, [](int, long) { return true; }, faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    if (!strFake.isEmpty()) {
        QSet<QString> days;
        for (const QList<LogFile> &l : byChannel)
            for (const LogFile &f : l)
                days << f.day;
        QVERIFY2(days.size() >= 2, "the fast clock crossed no midnight");
    }

    // The direct file log: a file is emptied at its size cap, so only what
    // is there can be checked; each file is far below the cap here.
    Tally direct;
    CheckOptions od;
    od.nSize = 24;
    od.types = {3};
    od.kind = 'F';
    od.bAllowSeparator = false;
    od.bOrderAcrossFiles = false;
    for (int i = 0; i < files.size(); ++i)
        CheckFiles({LogFile{files[i]}}, QByteArray::number(i), od, direct);
    QVERIFY2(direct.faults.isEmpty(), qPrintable(direct.faults.join(QLatin1Char('\n'))));
    CheckComplete(direct, "A", r.filerSent, [](int, long) { return true; }, faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    qInfo("%ld stamped lines checked", ops.nLines + direct.nLines);
}

// The host unloads the library while threads that called it live on, then
// those threads end, and the host loads it again and goes on writing from
// new threads. Each call runs on a thread of its own. Nothing of the
// library may run on after the unload (where its QtCore is its own, Qt's
// bookkeeping of foreign threads must not run in it).
void TstLoad::hostThreadsOutliveUnload_data()
{
    QTest::addColumn<QStringList>("calls");     // "@" stands for the application folder
    QTest::addColumn<QByteArray>("ini");        // Debug.ini; none when empty
    QTest::addColumn<bool>("oldDay");           // a day folder the first registration sweeps
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QStringList>("ends");      // of lines in the day file, besides the last record's
    QStringList debugLines;
    for (int i = 0; i < 102; ++i)
        debugLines << QStringLiteral("debug %1").arg(i);
    QTest::newRow("records, messages, the direct file log")
        << QStringList{Cmd::Init("Main"), Cmd::Write("Main", 0, "op"), Cmd::Write("Main", 1, "dropped debug"),
                       Cmd::Write("None", 0, "no such channel"), Cmd::FileLog("@/direct.log", "direct")}
        << QByteArray() << false << QList<int>{1, 1, 1, 1, 1} << QStringList{QStringLiteral("  op")};
    QTest::newRow("Debug.ini read again")
        << QStringList{Cmd::InitEx("Main", 0), Cmd::WriteN(102, "Main", 1, "debug {i}"), Cmd::GetDebug(),
                       Cmd::GetIp(32)}
        << QByteArray("[system]\nDebug=1\nLocalIP=10.0.0.1\n") << false << QList<int>{1, 102, 1, 1} << debugLines;
    QTest::newRow("first registration sweeps") << QStringList{Cmd::Init("Main")} << QByteArray() << true
                                               << QList<int>{1} << QStringList();
}

void TstLoad::hostThreadsOutliveUnload()
{
    QFETCH(QStringList, calls);
    QFETCH(QByteArray, ini);
    QFETCH(bool, oldDay);
    QFETCH(QList<int>, results);
    QFETCH(QStringList, ends);
    HostApp app;
    QVERIFY(app.isValid());
    if (!ini.isEmpty())
        app.writeIni(ini);
    const QString strOld = app.logDir() + QStringLiteral("2020-01-01");
    if (oldDay) {
        QVERIFY(QDir().mkpath(strOld));
        QVERIFY(WriteAll(strOld + QStringLiteral("/Main_Log.log"), "old\n"));
    }
    QStringList script;
    for (const QString &strCall : qAsConst(calls))
        script << Cmd::OnThread(QString(strCall).replace(QLatin1Char('@'), app.appDir()));
    script << Cmd::Unload() << Cmd::EndThreads() << Cmd::Sleep(200) << Cmd::Echo("ended")
           << Cmd::OnThread(Cmd::Init("Main")) << Cmd::OnThread(Cmd::Write("Main", 0, "after reload"))
           << Cmd::Unload() << Cmd::EndThreads() << Cmd::Sleep(200);
    const QString strDay = Today();
    const HostResult r = app.run(script, Running());
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QVERIFY(r.events.contains(QStringLiteral("# ended")));
    QCOMPARE(r.results, results + QList<int>({1, 1}));
    const QByteArray day = ReadAll(app.logDir() + strDay + QStringLiteral("Main_Log.log"));
    QVERIFY2(day.endsWith(EncodeLog(QStringLiteral("  after reload")) + '\n'), day.right(200).constData());
    for (const QString &strEnd : qAsConst(ends))
        QVERIFY2(day.contains(EncodeLog(strEnd) + '\n'), qPrintable(strEnd));
    if (calls.contains(Cmd::FileLog("@/direct.log", "direct")))
        QVERIFY(ReadAll(app.appDir() + QStringLiteral("/direct.log")).endsWith(EncodeLog(QStringLiteral("direct")) + '\n'));
    if (oldDay)
        QVERIFY(!QFileInfo::exists(strOld));
}

QTEST_GUILESS_MAIN(TstLoad)
#include "tst_load.moc"
