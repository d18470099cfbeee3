// Several writers on one file: host processes writing one channel at once
// across many roll-overs, two processes appending to one direct log across
// its clearing at the cap, and two channels whose names differ only in case
// (one file where names ignore case). Every record must be there exactly
// once, whole, on a line of its own; no NUL byte may appear (a writer past
// the end of a file that another one emptied); no backup may be a copy of
// another.
#include "stresscheck.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>

namespace {

const qint64 kCap = 10485760;
const QByteArray kIni = "[system]\nDebug=1\nLogSaveDay=30\nMergeDebugLog=1\nLocalIP=10.0.0.1\n";

// Linux writes a cap's worth in a fraction of a second, and the timed
// variant names its files by the clock second: a clock a hundred times
// faster gives each cap a second of its own. (Under Wine writing is slower
// than a cap a second anyway.)
QString FastClock()
{
    return HaveFakeTime() ? QStringLiteral("@2021-03-05 09:15:02 x100") : QString();
}

// Starts one stress host per argument list in app's folder and lets them
// begin together once all have registered their channels.
QList<StressResult> RunTogether(const HostApp &app, const QList<QStringList> &args, const QString &fakeTime)
{
    const QList<QProcess *> procs = StartTogether(app, args.size(), [&](int i, const QStringList &handshake) {
        return StartStress(app, args[i] + handshake, fakeTime);
    });
    QList<StressResult> results;
    for (QProcess *p : procs)
        results << Finish(p);
    return results;
}

QByteArray Tag(int i)
{
    return QByteArray(1, char('A' + i));
}

// Backups with the same bytes as another one: a copy made twice.
int DuplicateBackups(const QList<LogFile> &backups, QStringList &names)
{
    QMap<QByteArray, QString> byHash;
    int n = 0;
    for (const LogFile &f : backups) {
        QFile file(f.path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        const QByteArray h = hash.result();
        if (byHash.contains(h)) {
            ++n;
            names << QFileInfo(f.path).fileName() + QStringLiteral(" = ") + QFileInfo(byHash[h]).fileName();
        } else {
            byHash.insert(h, f.path);
        }
    }
    return n;
}

// Starts hosts one after another while any of survivors runs (at most
// twelve), each killed 10 to 100 ms after it has registered its channels:
// in the middle of a record, a roll-over or a look at the file, wherever
// it happens to be. Their tags are Ka, Kb, ...
struct Kills {
    quint32 nSeed = 0;
    int nKilled = 0;
    QList<QByteArray> tags;
};

Kills KillOneAfterAnother(const HostApp &app, const QList<QProcess *> &survivors,
                          const std::function<QStringList(const QByteArray &)> &argsFor)
{
    // A QProcess learns of its child's end only when asked (there is no
    // event loop here): without the zero wait, hosts were still started
    // and killed after the survivors had ended.
    const auto alive = [](QProcess *p) { return !p->waitForFinished(0) && p->state() != QProcess::NotRunning; };
    const auto running = [&] { return std::any_of(survivors.begin(), survivors.end(), alive); };
    Kills k;
    k.nSeed = QRandomGenerator::global()->generate();
    QRandomGenerator rng(k.nSeed);
    while (running() && k.tags.size() < 12) {
        const QByteArray tag = "K" + QByteArray(1, char('a' + k.tags.size()));
        const QString strReady = app.appDir() + QStringLiteral("/ready-") + QString::fromLatin1(tag);
        QProcess *p = StartStress(app, argsFor(tag) + QStringList{QStringLiteral("--ready"), strReady}, QString());
        k.tags << tag;
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(strReady) && timer.elapsed() < 60000 && alive(p))
            QThread::msleep(2);
        QThread::msleep(rng.bounded(10, 100));
        k.nKilled += alive(p);
        p->kill();
        p->waitForFinished(30000);
        delete p;
    }
    return k;
}

// A line cut short is a killed writer's (the checks count it as torn); so
// is a file that ends with one (a backup made after the kill). Every other
// fault of found is returned.
QStringList NotCutLines(const QStringList &found)
{
    const QString strEnd = QStringLiteral("last line not ended: ");
    const auto isCut = [](const QString &f) {
        return f.startsWith(QLatin1String("broken line in ")) || f.startsWith(QLatin1String("malformed time stamp in "));
    };
    QStringList faults;
    for (int i = 0; i < found.size(); ++i) {
        const QString &f = found[i];
        if (f.startsWith(strEnd) && i + 1 < found.size() && isCut(found[i + 1])
            && found[i + 1].contains(f.mid(strEnd.size()) + QLatin1Char(':')))
            continue;
        if (!isCut(f))
            faults << f;
    }
    return faults;
}

// How many records of the tags t holds, and how many of them more than once.
void CountTags(const Tally &t, const QList<QByteArray> &tags, long *pnFound, long *pnDoubled)
{
    for (const QByteArray &tag : tags) {
        const auto it = t.seen.find(tag);
        if (it == t.seen.end())
            continue;
        for (const auto &thread : it->second)
            for (unsigned char n : thread) {
                *pnFound += n > 0;
                *pnDoubled += n > 1;
            }
    }
}

} // namespace

class TstSharedFile : public QObject
{
    Q_OBJECT

private slots:
    void processesOneChannel_data();
    void processesOneChannel();
    void capAcrossProcesses_data();
    void capAcrossProcesses();
    void timedAtFullSpeed_data();
    void timedAtFullSpeed();
    void processesOneDirectLog();
    void channelNamesDifferingInCase();
    void processesKilledWhileWriting();
    void processesKilledWhileWritingDirectLog();
};

// Two and four host processes in one application folder write the same two
// channels (S normal, ST timed) as fast as they can, each process with two
// threads, until each channel has passed the cap more than ten times; a
// quarter of the records are errors, which also fill the error logs past
// their cap. Which file a record lands in after another process rolled the
// file over is a matter of timing; within every file each thread's records
// keep their order.
void TstSharedFile::processesOneChannel_data()
{
    QTest::addColumn<int>("processes");
    QTest::newRow("2 processes") << 2;
    QTest::newRow("4 processes") << 4;
}

void TstSharedFile::processesOneChannel()
{
    QFETCH(int, processes);
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni(kIni);
    // 8 KiB records (a call costs about the same at any size under Wine):
    // 2 x 15600 lines of about 8.2 KB, twelve caps per channel.
    const int nWriters = 2, nSize = 8192, nRecords = 31200 / (processes * nWriters);
    const QList<int> types{4, 2, 6, 1};
    QList<QStringList> args;
    for (int i = 0; i < processes; ++i)
        args << QStringList{QStringLiteral("--channels"), QStringLiteral("S:0,ST:1"),
                            QStringLiteral("--writers"), QString::number(nWriters),
                            QStringLiteral("--records"), QString::number(nRecords),
                            QStringLiteral("--size"), QString::number(nSize),
                            QStringLiteral("--types"), QStringLiteral("4,2,6,1"),
                            QStringLiteral("--tag"), QString::fromLatin1(Tag(i))};
    const QList<StressResult> results = RunTogether(app, args, FastClock());
    // A roll-over that meets another process's roll-over is no failure: no
    // failed call, no refused backup, never a file removed under another one.
    const QStringList labels{QStringLiteral("写入失败："), QStringLiteral("文件打开失败："),
                             QStringLiteral("备份失败："), QStringLiteral("文件已被删除：")};
    QMap<QString, long> complaints;
    long nRollOvers = 0, nFailedCalls = 0;
    for (const StressResult &r : results) {
        QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(Sum(r.writerSent), long(nWriters) * nRecords);
        nFailedCalls += Sum(r.writerFailed);
        for (const QString &label : labels)
            complaints[label] += r.messages.value(label);
        nRollOvers += r.messages.value(QStringLiteral("清空文件："));
    }
    QStringList complained;
    for (const QString &label : labels)
        complained << label + QString::number(complaints[label]);

    QMap<QString, QList<LogFile>> byChannel;
    QString why;
    QVERIFY2(ListLogFiles(app.logDir(), {QStringLiteral("ST")}, byChannel, why), qPrintable(why));
    QCOMPARE(QStringList(byChannel.keys()), (QStringList{QStringLiteral("S"), QStringLiteral("ST")}));
    CheckOptions o;
    o.nSize = nSize;
    o.types = types;
    o.bOrderAcrossFiles = false;
    o.bStampsInOrder = false; // several processes: each one's own lines are in order
    Tally ops, errs;
    QList<LogFile> copies; // files the roll-over made from full ones
    int nNormalBackups = 0, nTimedFiles = 0;
    qint64 nTimedBytes = 0;
    for (const QString &ch : {QStringLiteral("S"), QStringLiteral("ST")}) {
        QList<LogFile> opFiles, errFiles;
        for (const LogFile &f : byChannel.value(ch)) {
            (f.bError ? errFiles : opFiles) << f;
            if (!f.time.isEmpty() && (f.bError || !f.bTimed))
                copies << f;
            if (f.bTimed && !f.bError) {
                ++nTimedFiles;
                nTimedBytes += QFileInfo(f.path).size();
            }
            nNormalBackups += !f.bTimed && !f.bError && !f.time.isEmpty();
        }
        CheckFiles(opFiles, ch.toLatin1(), o, ops);
        CheckFiles(errFiles, ch.toLatin1(), o, errs);
    }
    QStringList faults = ops.faults + errs.faults, dupNames;
    Completeness all, err;
    for (int i = 0; i < results.size(); ++i) {
        all += CheckComplete(ops, Tag(i), results[i].writerSent, [](int, long) { return true; }, faults);
        // Type 2 records are in the error files too, once.
        err += CheckComplete(errs, Tag(i), results[i].writerSent,
                             [&](int, long k) { return types[int(k % types.size())] == 2; }, faults);
    }
    const int nDupBackups = DuplicateBackups(copies, dupNames);
    const QString summary =
        QStringLiteral("operation logs: %1; error logs: %2; torn lines %3, NUL bytes %4, "
                       "backups equal to another %5 of %6 (%7); roll-overs: %8 reported, %9 backups of S, "
                       "%10 files of ST holding %11 bytes; calls that returned 0: %12; messages %13")
            .arg(all.describe(), err.describe()).arg(ops.nTorn + errs.nTorn).arg(ops.nNul + errs.nNul)
            .arg(nDupBackups).arg(copies.size()).arg(dupNames.mid(0, 5).join(QStringLiteral(", ")))
            .arg(nRollOvers).arg(nNormalBackups).arg(nTimedFiles).arg(nTimedBytes)
            .arg(nFailedCalls).arg(complained.join(QLatin1Char(' ')));
    qInfo("%s", qPrintable(summary));
    bool bQuiet = nFailedCalls == 0;
    for (long n : qAsConst(complaints))
        bQuiet = bQuiet && n == 0;
    const bool bWhole = all.isComplete() && err.isComplete() && ops.nTorn + errs.nTorn == 0
                        && ops.nNul + errs.nNul == 0 && nDupBackups == 0 && faults.isEmpty() && bQuiet;
    QVERIFY2(bWhole, qPrintable(summary + QStringLiteral("\n") + faults.mid(0, 20).join(QLatin1Char('\n'))));
    // The volume took each channel past the cap ten times and more. On the
    // real clock (no faketime, as under Wine) caps reached within one clock
    // second share one time-stamped name, so the timed channel is checked by
    // what its files hold rather than by how many there are.
    QVERIFY2(nNormalBackups >= 10, qPrintable(summary));
    if (FastClock().isEmpty())
        QVERIFY2(nTimedFiles >= 2 && nTimedBytes >= 11 * 10485760LL, qPrintable(summary));
    else
        QVERIFY2(nTimedFiles >= 11, qPrintable(summary));
}

// How far the files of one channel pass the cap, with one process and with
// two, each writing from two threads until the day file has been rolled
// over several times. Alone, a writer knows the file's size from its own
// writes and looks at it before every record once that size is within
// 64 KiB of the cap, so the cap is exact: a backup reached the cap by its
// last line, which it began below the cap. With two processes a writer
// cannot see what the other wrote since its last look. Once it has seen the
// other's writes it looks before every record (for a second after each
// such look), so then only the one line each process had looked at below
// the cap, and writes after the other's, lands past the cap or in a backup
// after its roll-over. Before that, a writer looks at least once per 64 KiB
// it writes: one window of the other's writes, 64 KiB, bounds what it
// cannot have seen. So no file may exceed the cap by more than 64 KiB and a
// line for each process. Every record is there once, whole.
void TstSharedFile::capAcrossProcesses_data()
{
    QTest::addColumn<int>("processes");
    QTest::newRow("1 process") << 1;
    QTest::newRow("2 processes") << 2;
}

void TstSharedFile::capAcrossProcesses()
{
    QFETCH(int, processes);
    HostApp app;
    QVERIFY(app.isValid());
    // 4 KiB records, 36 MiB in all: three roll-overs at least.
    const int nWriters = 2, nSize = 4096, nRecords = 9216 / (processes * nWriters);
    QList<QStringList> args;
    for (int i = 0; i < processes; ++i)
        args << QStringList{QStringLiteral("--channels"), QStringLiteral("S:0"),
                            QStringLiteral("--writers"), QString::number(nWriters),
                            QStringLiteral("--records"), QString::number(nRecords),
                            QStringLiteral("--size"), QString::number(nSize),
                            QStringLiteral("--tag"), QString::fromLatin1(Tag(i))};
    const QList<StressResult> results = RunTogether(app, args, QString());
    for (const StressResult &r : results) {
        QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.writerFailed, (QList<long>{0, 0}));
    }

    QMap<QString, QList<LogFile>> byChannel;
    QString why;
    QVERIFY2(ListLogFiles(app.logDir(), {}, byChannel, why), qPrintable(why));
    QCOMPARE(QStringList(byChannel.keys()), QStringList{QStringLiteral("S")});
    QList<LogFile> files = byChannel.value(QStringLiteral("S"));
    std::sort(files.begin(), files.end());
    CheckOptions o;
    o.nSize = nSize;
    o.bOrderAcrossFiles = processes == 1;
    o.bStampsInOrder = processes == 1;
    Tally t;
    CheckFiles(files, "S", o, t);
    QStringList faults = t.faults;
    Completeness all;
    for (int i = 0; i < results.size(); ++i)
        all += CheckComplete(t, Tag(i), results[i].writerSent, [](int, long) { return true; }, faults);

    // A record line: time stamp, prefix (" √操作：" in UTF-8 or GBK: at most
    // 14 bytes), text, line feed.
    const qint64 nMaxLine = 23 + 14 + nSize + 1;
    const qint64 nMaxSize = kCap + (processes > 1 ? 64 * 1024 : 0) + processes * nMaxLine;
    QStringList sizes, wrong;
    int nBackups = 0;
    for (const LogFile &f : qAsConst(files)) {
        const QByteArray data = ReadAll(f.path);
        const bool bBackup = !f.time.isEmpty();
        nBackups += bBackup;
        sizes << QStringLiteral("%1 %2").arg(QFileInfo(f.path).fileName()).arg(data.size() - kCap);
        const int nLastLine = data.size() - (data.lastIndexOf('\n', data.size() - 2) + 1);
        if (bBackup && data.size() < kCap)
            wrong << QStringLiteral("%1 is a backup below the cap").arg(f.path);
        if (processes == 1 && data.size() - nLastLine >= kCap)
            wrong << QStringLiteral("%1: its last line began at the cap or past it").arg(f.path);
        if (data.size() > nMaxSize)
            wrong << QStringLiteral("%1 passes the cap by %2 bytes").arg(f.path).arg(data.size() - kCap);
    }
    const QString summary = QStringLiteral("%1; torn %2; bytes past the cap: %3")
                                .arg(all.describe()).arg(t.nTorn).arg(sizes.join(QStringLiteral(", ")));
    qInfo("%s", qPrintable(summary));
    QVERIFY2(all.isComplete() && t.nTorn == 0 && t.nNul == 0 && faults.isEmpty(),
             qPrintable(summary + QLatin1Char('\n') + faults.mid(0, 20).join(QLatin1Char('\n'))));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    QVERIFY2(nBackups >= 3, qPrintable(summary));
}

// The timed variant written as fast as one thread can, by one process and
// by four at once, 60 MiB in all on the wall clock: on Linux that is well
// under a second, so caps fall within one clock second again and again. The file begun at a cap is a
// new one of the writer's own, under the stamped name or its first free
// numbered form, never one already there (the full one just left, or
// another process's). So no file is written past the cap: alone, every
// file's last line began below it; with four processes, the first file,
// which all four share, stays within the bound of capAcrossProcesses and
// every later file is one process's alone. Every record is there once, in
// its thread's order across the files as they sort, and each process names
// each of its files once ("日志路径："), not once per record.
void TstSharedFile::timedAtFullSpeed_data()
{
    QTest::addColumn<int>("processes");
    QTest::newRow("1 process") << 1;
    QTest::newRow("4 processes") << 4;
}

void TstSharedFile::timedAtFullSpeed()
{
    QFETCH(int, processes);
    HostApp app;
    QVERIFY(app.isValid());
    // 8 KiB records: under Wine a call costs about the same at any size.
    const int nSize = 8192, nRecords = 7680 / processes;
    QList<QStringList> args;
    for (int i = 0; i < processes; ++i)
        args << QStringList{QStringLiteral("--channels"), QStringLiteral("T:1"),
                            QStringLiteral("--writers"), QStringLiteral("1"),
                            QStringLiteral("--records"), QString::number(nRecords),
                            QStringLiteral("--size"), QString::number(nSize),
                            QStringLiteral("--tag"), QString::fromLatin1(Tag(i))};
    const QList<StressResult> results = RunTogether(app, args, QString());
    for (const StressResult &r : results) {
        QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.writerFailed, QList<long>{0});
    }

    QMap<QString, QList<LogFile>> byChannel;
    QString why;
    QVERIFY2(ListLogFiles(app.logDir(), {QStringLiteral("T")}, byChannel, why), qPrintable(why));
    QCOMPARE(QStringList(byChannel.keys()), QStringList{QStringLiteral("T")});
    const QList<LogFile> files = byChannel.value(QStringLiteral("T"));
    CheckOptions o;
    o.nSize = nSize;
    o.bAllowSeparator = false;
    o.bStampsInOrder = processes == 1;
    Tally t;
    CheckFiles(files, "T", o, t);
    QStringList faults = t.faults;
    Completeness all;
    long nSent = 0;
    for (int i = 0; i < results.size(); ++i) {
        all += CheckComplete(t, Tag(i), results[i].writerSent, [](int, long) { return true; }, faults);
        nSent += Sum(results[i].writerSent);
    }

    const qint64 nMaxLine = 23 + 14 + nSize + 1;
    const qint64 nShared = kCap + 64 * 1024 + processes * nMaxLine;
    QStringList sizes, wrong;
    for (const LogFile &f : files) {
        const QByteArray data = ReadAll(f.path);
        const QString strName = QFileInfo(f.path).fileName();
        sizes << QStringLiteral("%1 %2").arg(strName).arg(data.size() - kCap);
        const int nLastLine = data.size() - (data.lastIndexOf('\n', data.size() - 2) + 1);
        const bool bShared = processes > 1 && f.nRank == 0;
        if (bShared ? data.size() > nShared : data.size() - nLastLine >= kCap)
            wrong << QStringLiteral("%1 passes the cap by %2 bytes").arg(strName).arg(data.size() - kCap);
    }
    QStringList named;
    for (const StressResult &r : results) {
        named << QStringLiteral("%1 of %2").arg(r.nPathsNamed).arg(r.nPathMessages);
        if (r.nPathMessages != r.nPathsNamed || r.nPathsNamed > files.size())
            wrong << QStringLiteral("%1 path messages named %2 paths, of %3 files")
                         .arg(r.nPathMessages).arg(r.nPathsNamed).arg(files.size());
    }
    const QString summary = QStringLiteral("%1 records sent; %2; torn %3; %4 files; paths named: %5; "
                                           "bytes past the cap: %6")
                                .arg(nSent).arg(all.describe()).arg(t.nTorn).arg(files.size())
                                .arg(named.join(QStringLiteral(", ")), sizes.mid(0, 40).join(QStringLiteral(", ")));
    qInfo("%s", qPrintable(summary));
    QVERIFY2(all.isComplete() && t.nTorn == 0 && t.nNul == 0 && faults.isEmpty(),
             qPrintable(summary + QLatin1Char('\n') + faults.mid(0, 20).join(QLatin1Char('\n'))));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 20).join(QLatin1Char('\n'))));
    QVERIFY2(files.size() >= 2, qPrintable(summary));
}

// Two processes, two threads each, append to one direct log file at once,
// past its cap three times. A cleared file's lines are gone by design, so
// what is left must be each thread's newest records without a gap, and the
// lines that are gone must be what the clearings explain: each cleared file
// held a cap's worth (m lines of this length) and at most one more line per
// other process, whose call had looked at the size before it reached the cap.
void TstSharedFile::processesOneDirectLog()
{
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir())); // as left by an earlier run
    const QString strFile = app.appDir() + QStringLiteral("/shared.log");
    const int nProcesses = 2, nFilers = 2, nSize = 4000, nRecords = 2500;
    const qint64 nLine = 23 + 2 + nSize + 1;
    const long m = long((kCap + nLine - 1) / nLine);
    QList<QStringList> args;
    for (int i = 0; i < nProcesses; ++i)
        args << QStringList{QStringLiteral("--filelog"), strFile,
                            QStringLiteral("--filers"), QString::number(nFilers),
                            QStringLiteral("--filerecords"), QString::number(nRecords),
                            QStringLiteral("--filesize"), QString::number(nSize),
                            QStringLiteral("--tag"), QString::fromLatin1(Tag(i))};
    const QList<StressResult> results = RunTogether(app, args, QString());
    long nCleared = 0, nFailedCalls = 0;
    for (const StressResult &r : results) {
        QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.filerSent, QList<long>(QVector<long>(nFilers, nRecords).toList()));
        nFailedCalls += Sum(r.filerFailed);
        nCleared += r.messages.value(QStringLiteral("清空文件："));
    }

    Tally t;
    CheckOptions o;
    o.nSize = nSize;
    o.types = {3};
    o.kind = 'F';
    o.bAllowSeparator = false;
    o.bStampsInOrder = false;
    CheckFiles({LogFile{strFile}}, "0", o, t);
    // Each thread's records in the file: one unbroken run up to its last.
    long nFound = 0, nGaps = 0, nDuplicated = 0, nSent = 0;
    QStringList faults = t.faults;
    for (int i = 0; i < nProcesses; ++i) {
        const auto it = t.seen.find(Tag(i));
        for (int th = 0; th < nFilers; ++th) {
            nSent += nRecords;
            std::vector<unsigned char> seen(size_t(nRecords), 0);
            if (it != t.seen.end() && size_t(th) < it->second.size())
                for (size_t k = 0; k < it->second[size_t(th)].size() && k < seen.size(); ++k)
                    seen[k] = it->second[size_t(th)][k];
            size_t nFirst = 0;
            while (nFirst < seen.size() && seen[nFirst] == 0)
                ++nFirst;
            for (size_t k = nFirst; k < seen.size(); ++k) {
                nFound += seen[k] > 0;
                if (seen[k] == 1)
                    continue;
                (seen[k] == 0 ? nGaps : nDuplicated) += 1;
                if (faults.size() < 20)
                    faults << QStringLiteral("%1 thread %2 seq %3 found %4 times after seq %5")
                                  .arg(QString::fromLatin1(Tag(i))).arg(th).arg(k).arg(seen[k]).arg(nFirst);
            }
        }
    }
    const long nGone = nSent - nFound;
    const QString summary =
        QStringLiteral("%1 records sent, %2 in the file, %3 lost from its runs, %4 duplicated, torn lines %5, "
                       "NUL bytes %6; %7 clearings, %8 lines gone (each clearing empties a full file of "
                       "%9 to %10 lines: %11 to %12 in all); calls that returned 0: %13")
            .arg(nSent).arg(nFound).arg(nGaps).arg(nDuplicated).arg(t.nTorn).arg(t.nNul)
            .arg(nCleared).arg(nGone).arg(m).arg(m + nProcesses - 1).arg(m * nCleared)
            .arg((m + nProcesses - 1) * nCleared).arg(nFailedCalls);
    qInfo("%s", qPrintable(summary));
    QVERIFY2(nCleared >= 2, qPrintable(summary));
    const bool bWhole = nGaps == 0 && nDuplicated == 0 && t.nTorn == 0 && t.nNul == 0 && faults.isEmpty()
                        && nGone >= m * nCleared && nGone <= (m + nProcesses - 1) * nCleared && nFailedCalls == 0;
    QVERIFY2(bWhole, qPrintable(summary + QStringLiteral("\n") + faults.mid(0, 20).join(QLatin1Char('\n'))));
}

// "Case" and "case" are two channels. On Windows, whose file names ignore
// case, their operation logs are one file, which must hold both channels'
// records, all of them whole; on Linux each has a file of its own.
void TstSharedFile::channelNamesDifferingInCase()
{
    HostApp app;
    QVERIFY(app.isValid());
    const int nRecords = 200;
    const QString strPad(100, QLatin1Char('x'));
    QStringList script{Cmd::Init("Case"), Cmd::Init("case")};
    for (int i = 0; i < nRecords; ++i)
        for (const QString &name : {QStringLiteral("Case"), QStringLiteral("case")})
            script << Cmd::Write(name, 6, name + QStringLiteral(" %1 ").arg(i) + strPad);
    const HostResult r = app.run(script);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, QVector<int>(2 + 2 * nRecords, 1).toList());

    const QString strDay = OnlyDayFolder(app.logDir());
    QVERIFY2(!strDay.isEmpty(), qPrintable(ListTree(app.logDir()).join(QLatin1Char(' '))));
    const QString strDir = app.logDir() + strDay + QLatin1Char('/');
#ifdef Q_OS_WIN
    const QStringList expectedFiles{QStringLiteral("Case_Log.log")};
#else
    const QStringList expectedFiles{QStringLiteral("Case_Log.log"), QStringLiteral("case_Log.log")};
#endif
    QCOMPARE(QDir(strDir).entryList(QDir::Files, QDir::Name), expectedFiles);

    const QRegularExpression reLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}"
                                                   "(?: (=+)| \\+普通：(Case|case) (\\d+) ")
                                    + strPad + QStringLiteral(")$"));
    QMap<QString, QVector<int>> seen{{QStringLiteral("Case"), QVector<int>(nRecords, 0)},
                                     {QStringLiteral("case"), QVector<int>(nRecords, 0)}};
    long nTorn = 0, nNul = 0, nSeparators = 0, nOutOfOrder = 0;
    QStringList faults;
    for (const QString &strFile : expectedFiles) {
        const QByteArray data = ReadAll(strDir + strFile);
        nNul += data.count('\0');
        QMap<QString, int> last;
        QList<QByteArray> lines = data.split('\n');
        if (!lines.last().isEmpty())
            faults << QStringLiteral("last line of %1 not ended").arg(strFile);
        lines.removeLast();
        for (const QByteArray &line : qAsConst(lines)) {
            const QRegularExpressionMatch m = reLine.match(DecodeLog(line));
            if (!m.hasMatch() || (m.capturedLength(1) > 0 && m.capturedLength(1) != 88)) {
                ++nTorn;
                if (faults.size() < 20)
                    faults << strFile + QStringLiteral(": ") + DecodeLog(line.left(80)).replace(QChar(0), QLatin1Char('@'));
                continue;
            }
            if (m.capturedLength(1) > 0) {
                ++nSeparators;
                continue;
            }
            const QString name = m.captured(2);
            const int i = m.captured(3).toInt();
            if (i >= nRecords || (expectedFiles.size() > 1 && !strFile.startsWith(name))) {
                ++nTorn;
                continue;
            }
            ++seen[name][i];
            if (i <= last.value(name, -1))
                ++nOutOfOrder;
            last[name] = i;
        }
    }
    long nFound = 0, nDuplicated = 0;
    for (const QVector<int> &v : qAsConst(seen))
        for (int n : v) {
            nFound += n > 0;
            nDuplicated += n > 1;
        }
    const QString summary = QStringLiteral("%1 of %2 records found, %3 duplicated, %4 out of order, torn lines %5, "
                                           "NUL bytes %6, separators %7 (one per channel)")
                                .arg(nFound).arg(2 * nRecords).arg(nDuplicated).arg(nOutOfOrder)
                                .arg(nTorn).arg(nNul).arg(nSeparators);
    qInfo("%s", qPrintable(summary));
    QVERIFY2(nFound == 2 * nRecords && nDuplicated == 0 && nOutOfOrder == 0 && nTorn == 0 && nNul == 0
                 && nSeparators == 2 && faults.isEmpty(),
             qPrintable(summary + QStringLiteral("\n") + faults.join(QLatin1Char('\n'))));
}

// Hosts killed while they write (kill -9; TerminateProcess on Windows):
// two processes write both channels a fixed number of records, each with
// two threads, while others are started on the same channels and killed
// one after another at random moments, in the middle of a record, of a
// roll-over or of a look at the file. The survivors' records must be there
// exactly once, whole and in order: a killed writer may leave one line cut
// short (a write cut at a page), which the next writer ends before its own
// line, and nothing it wrote may appear twice.
void TstSharedFile::processesKilledWhileWriting()
{
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni(kIni);
    const int nWriters = 2, nSize = 8192, nRecords = 3900;
    const QList<int> types{4, 2, 6, 1};
    const auto argsFor = [&](const QByteArray &tag, int nThreads, int nCount) {
        return QStringList{QStringLiteral("--channels"), QStringLiteral("S:0,ST:1"),
                           QStringLiteral("--writers"), QString::number(nThreads),
                           QStringLiteral("--records"), QString::number(nCount),
                           QStringLiteral("--size"), QString::number(nSize),
                           QStringLiteral("--types"), QStringLiteral("4,2,6,1"),
                           QStringLiteral("--tag"), QString::fromLatin1(tag)};
    };
    // The survivors pause between records, so that on any machine they
    // write for a second or more, long enough for several kills.
    const QList<QProcess *> survivors = StartTogether(app, 2, [&](int i, const QStringList &handshake) {
        const QStringList pause{QStringLiteral("--pause-us"), QStringLiteral("200")};
        return StartStress(app, argsFor(Tag(i), nWriters, nRecords) + pause + handshake, QString());
    });
    // The killed hosts write with one thread, so that their volume stays
    // within what a small disk holds.
    const Kills kills = KillOneAfterAnother(app, survivors, [&](const QByteArray &tag) { return argsFor(tag, 1, 0); });
    QList<StressResult> results;
    for (QProcess *p : survivors)
        results << Finish(p);
    for (const StressResult &r : qAsConst(results)) {
        QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(Sum(r.writerSent), long(nWriters) * nRecords);
        QCOMPARE(Sum(r.writerFailed), 0L);
    }

    QMap<QString, QList<LogFile>> byChannel;
    QString why;
    QVERIFY2(ListLogFiles(app.logDir(), {QStringLiteral("ST")}, byChannel, why), qPrintable(why));
    CheckOptions o;
    o.nSize = nSize;
    o.types = types;
    o.bOrderAcrossFiles = false;
    o.bStampsInOrder = false;
    Tally ops, errs;
    for (const QString &ch : {QStringLiteral("S"), QStringLiteral("ST")}) {
        QList<LogFile> opFiles, errFiles;
        for (const LogFile &f : byChannel.value(ch))
            (f.bError ? errFiles : opFiles) << f;
        CheckFiles(opFiles, ch.toLatin1(), o, ops);
        CheckFiles(errFiles, ch.toLatin1(), o, errs);
    }
    const QStringList found = ops.faults + errs.faults;
    QStringList faults = NotCutLines(found);
    Completeness all, err;
    for (int i = 0; i < results.size(); ++i) {
        all += CheckComplete(ops, Tag(i), results[i].writerSent, [](int, long) { return true; }, faults);
        err += CheckComplete(errs, Tag(i), results[i].writerSent,
                             [&](int, long k) { return types[int(k % types.size())] == 2; }, faults);
    }
    long nVictimRecords = 0, nVictimDoubled = 0;
    CountTags(ops, kills.tags, &nVictimRecords, &nVictimDoubled);
    CountTags(errs, kills.tags, &nVictimRecords, &nVictimDoubled);
    const QString summary =
        QStringLiteral("seed %1; %2 hosts killed, %3 of their records found, %4 of them twice; survivors: "
                       "operation logs %5, error logs %6; lines cut short %7, NUL bytes %8")
            .arg(kills.nSeed).arg(kills.nKilled).arg(nVictimRecords).arg(nVictimDoubled)
            .arg(all.describe(), err.describe()).arg(ops.nTorn + errs.nTorn).arg(ops.nNul + errs.nNul);
    qInfo("%s", qPrintable(summary));
    QVERIFY2(kills.nKilled >= 3, qPrintable(summary));
    QVERIFY2(all.isComplete() && err.isComplete() && nVictimDoubled == 0 && ops.nTorn + errs.nTorn <= kills.nKilled
                 && ops.nNul + errs.nNul == 0 && faults.isEmpty(),
             qPrintable(summary + QStringLiteral("\n") + (faults + found).mid(0, 20).join(QLatin1Char('\n'))));
}

// The same with one direct log file: two hosts append to it from two
// threads each while others are killed one after another. Whatever a
// clearing at the cap removed, each survivor thread's records that are left
// are its newest without a gap; nothing is there twice, and a killed
// writer's line cut short is ended before the next line.
void TstSharedFile::processesKilledWhileWritingDirectLog()
{
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir())); // as left by an earlier run
    const QString strFile = app.appDir() + QStringLiteral("/shared.log");
    const int nFilers = 2, nSize = 8192, nRecords = 150;
    const auto argsFor = [&](const QByteArray &tag, int nThreads, int nCount, int nPauseUs) {
        return QStringList{QStringLiteral("--filelog"), strFile,
                           QStringLiteral("--filers"), QString::number(nThreads),
                           QStringLiteral("--filerecords"), QString::number(nCount),
                           QStringLiteral("--filesize"), QString::number(nSize),
                           QStringLiteral("--pause-us"), QString::number(nPauseUs),
                           QStringLiteral("--tag"), QString::fromLatin1(tag)};
    };
    // The survivors pause between lines, so that they are still writing
    // when the later hosts are killed.
    const QList<QProcess *> survivors = StartTogether(app, 2, [&](int i, const QStringList &handshake) {
        return StartStress(app, argsFor(Tag(i), nFilers, nRecords, 5000) + handshake, QString());
    });
    // The killed hosts pause too, so that all hosts together stay below
    // the cap (twelve of at most 34 lines each, and the survivors' 600):
    // a clearing after the survivors' last lines would leave nothing of
    // them to check.
    const Kills kills = KillOneAfterAnother(app, survivors,
                                            [&](const QByteArray &tag) { return argsFor(tag, 1, 0, 3000); });
    QList<StressResult> results;
    for (QProcess *p : survivors)
        results << Finish(p);
    for (const StressResult &r : qAsConst(results)) {
        QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.filerSent, QList<long>(QVector<long>(nFilers, nRecords).toList()));
        QCOMPARE(Sum(r.filerFailed), 0L);
    }

    Tally t;
    CheckOptions o;
    o.nSize = nSize;
    o.types = {3};
    o.kind = 'F';
    o.bAllowSeparator = false;
    o.bStampsInOrder = false;
    CheckFiles({LogFile{strFile}}, "0", o, t);
    QStringList faults = NotCutLines(t.faults);
    long nFound = 0, nGaps = 0, nDuplicated = 0;
    for (int i = 0; i < results.size(); ++i) {
        const auto it = t.seen.find(Tag(i));
        for (int th = 0; th < nFilers; ++th) {
            std::vector<unsigned char> seen(size_t(nRecords), 0);
            if (it != t.seen.end() && size_t(th) < it->second.size())
                for (size_t k = 0; k < it->second[size_t(th)].size() && k < seen.size(); ++k)
                    seen[k] = it->second[size_t(th)][k];
            size_t nFirst = 0;
            while (nFirst < seen.size() && seen[nFirst] == 0)
                ++nFirst;
            for (size_t k = nFirst; k < seen.size(); ++k) {
                nFound += seen[k] > 0;
                if (seen[k] == 1)
                    continue;
                (seen[k] == 0 ? nGaps : nDuplicated) += 1;
                if (faults.size() < 20)
                    faults << QStringLiteral("%1 thread %2 seq %3 found %4 times after seq %5")
                                  .arg(QString::fromLatin1(Tag(i))).arg(th).arg(k).arg(seen[k]).arg(nFirst);
            }
        }
    }
    long nVictimRecords = 0, nVictimDoubled = 0;
    CountTags(t, kills.tags, &nVictimRecords, &nVictimDoubled);
    const QString summary =
        QStringLiteral("seed %1; %2 hosts killed, %3 of their lines found, %4 of them twice; survivors: %5 of %6 "
                       "lines found, %7 missing from their runs, %8 twice; lines cut short %9, NUL bytes %10")
            .arg(kills.nSeed).arg(kills.nKilled).arg(nVictimRecords).arg(nVictimDoubled).arg(nFound)
            .arg(2 * nFilers * nRecords).arg(nGaps).arg(nDuplicated).arg(t.nTorn).arg(t.nNul);
    qInfo("%s", qPrintable(summary));
    QVERIFY2(kills.nKilled >= 3 && nFound > 0, qPrintable(summary));
    QVERIFY2(nGaps == 0 && nDuplicated == 0 && nVictimDoubled == 0 && t.nTorn <= kills.nKilled && t.nNul == 0
                 && faults.isEmpty(),
             qPrintable(summary + QStringLiteral("\n") + (faults + t.faults).mid(0, 20).join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TstSharedFile)
#include "tst_sharedfile.moc"
