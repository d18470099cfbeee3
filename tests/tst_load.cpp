// Load and concurrency: many host threads, two host processes, and the
// clock under two mutexes. The multithreaded host tests/host/zql_stress.cpp
// does the calls; these tests read back every file it left and check that
// each record is there exactly once, whole, on its own line, in its
// thread's order.
#include "hostrun.h"

#include <QtTest>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <map>
#include <vector>

#ifndef ZQL_STRESS_PATH
#error "ZQL_STRESS_PATH must name the built stress host"
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ZQL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZQL_SANITIZED 1
#endif

namespace {

// Sanitizers slow the writers down several times; the loads that need no
// fixed volume (the clock test, the start-up wait) adapt so that every test
// stays well under a minute on two cores.
#ifdef ZQL_SANITIZED
constexpr int kScale = 4;
#else
constexpr int kScale = 1;
#endif

// ---- running the stress host ----------------------------------------------

struct StressResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray stdErr;
    QList<long> writerSent, writerFailed, filerSent, filerFailed;
    long nQueries = 0, nQueryBad = 0, nIni = 0, nIPChanges = 0;
    QMap<QString, long> messages;
    QStringList notes;
    QString describe() const
    {
        return QStringLiteral("exit %1 crashed %2; notes: %3; stderr: %4")
            .arg(exitCode).arg(crashed).arg(notes.mid(0, 10).join(QStringLiteral(" | ")))
            .arg(QString::fromLocal8Bit(stdErr.right(3000)));
    }
};

QString StressCopy(const HostApp &app)
{
    const QString strCopy = app.appDir() + QStringLiteral("/") + QFileInfo(QStringLiteral(ZQL_STRESS_PATH)).fileName();
    if (!QFileInfo::exists(strCopy)) {
        QFile::copy(QStringLiteral(ZQL_STRESS_PATH), strCopy);
        QFile::setPermissions(strCopy, QFile::permissions(strCopy) | QFile::ExeOwner | QFile::ExeUser);
    }
    return strCopy;
}

// Starts a copy of the stress host in app's folder (under faketime when
// fakeTime is given); the caller waits with Finish.
QProcess *StartStress(const HostApp &app, const QStringList &args, const QString &fakeTime = QString())
{
    auto *proc = new QProcess;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    e.remove(QStringLiteral("LC_ALL"));
    e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    proc->setProcessEnvironment(e);
    proc->setWorkingDirectory(app.appDir());
    QString program = StressCopy(app);
    QStringList a = args;
    if (!fakeTime.isEmpty()) {
        // The stress host's deadline runs on the real monotonic clock.
        e.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        proc->setProcessEnvironment(e);
        a = QStringList{QStringLiteral("-f"), fakeTime, program} + args;
        program = QStringLiteral("faketime");
    }
    proc->start(program, a);
    return proc;
}

StressResult Finish(QProcess *proc)
{
    StressResult r;
    if (!proc->waitForStarted(10000)) {
        r.stdErr = "cannot start the stress host";
        delete proc;
        return r;
    }
    proc->waitForFinished(300000);
    r.crashed = proc->exitStatus() != QProcess::NormalExit;
    r.exitCode = proc->exitCode();
    r.stdErr = proc->readAllStandardError();
    for (const QByteArray &raw : proc->readAllStandardOutput().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() >= 4 && f[0] == QLatin1String("writer")) {
            r.writerSent << f[2].toLong();
            r.writerFailed << f[3].toLong();
        } else if (f.size() >= 4 && f[0] == QLatin1String("filer")) {
            r.filerSent << f[2].toLong();
            r.filerFailed << f[3].toLong();
        } else if (f.size() >= 3 && f[0] == QLatin1String("queries")) {
            r.nQueries = f[1].toLong();
            r.nQueryBad = f[2].toLong();
        } else if (f.size() >= 2 && f[0] == QLatin1String("ini")) {
            r.nIni = f[1].toLong();
        } else if (f.size() >= 2 && f[0] == QLatin1String("ipchanges")) {
            r.nIPChanges = f[1].toLong();
        } else if (f.size() >= 3 && f[0] == QLatin1String("message")) {
            r.messages[f[1]] = f[2].toLong();
        } else if (f[0] == QLatin1String("note")) {
            r.notes << line.mid(5);
        }
    }
    delete proc;
    return r;
}

QString ChannelArg(const QStringList &names, int nVariant)
{
    QStringList out;
    for (const QString &n : names)
        out << n + QLatin1Char(':') + QString::number(nVariant);
    return out.join(QLatin1Char(','));
}

// ---- reading the lines back -------------------------------------------------

// "yyyy-MM-dd hh:mm:ss:zzz" with every field in its range.
bool IsStamp(const char *p, int n)
{
    if (n < 23)
        return false;
    static const char kForm[] = "dddd-dd-dd dd:dd:dd:ddd";
    for (int i = 0; i < 23; ++i) {
        if (kForm[i] == 'd' ? (p[i] < '0' || p[i] > '9') : p[i] != kForm[i])
            return false;
    }
    auto num = [p](int i, int len) {
        int v = 0;
        for (int k = 0; k < len; ++k)
            v = v * 10 + (p[i + k] - '0');
        return v;
    };
    const int nMonth = num(5, 2), nDay = num(8, 2);
    return nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= 31 && num(11, 2) <= 23
           && num(14, 2) <= 59 && num(17, 2) <= 59;
}

const QByteArray &Prefix(int nType)
{
    static const std::map<int, QByteArray> prefixes{
        {1, QStringLiteral(" ~调试：").toUtf8()}, {2, QStringLiteral(" ×错误：").toUtf8()},
        {4, QStringLiteral(" √操作：").toUtf8()}, {5, QStringLiteral(" *按键：").toUtf8()},
        {6, QStringLiteral(" +普通：").toUtf8()}};
    static const QByteArray plain("  ");
    auto it = prefixes.find(nType);
    return it == prefixes.end() ? plain : it->second;
}

// One record text of the stress host: <tag>:<kind>:<thread>:<seq>:<where>:<pad>:END
struct Record {
    QByteArray tag;
    char kind = 0;
    int nThread = -1;
    long nSeq = -1;
    QByteArray where;
};

bool ParseRecord(const QByteArray &text, int nSize, Record &r)
{
    if (text.size() != nSize || !text.endsWith(":END"))
        return false;
    const QList<QByteArray> f = text.left(text.size() - 4).split(':');
    if (f.size() != 6 || f[1].size() != 1)
        return false;
    bool bOk1 = false, bOk2 = false;
    r.tag = f[0];
    r.kind = f[1][0];
    r.nThread = f[2].toInt(&bOk1);
    r.nSeq = f[3].toLong(&bOk2);
    r.where = f[4];
    if (!bOk1 || !bOk2 || f[5].isEmpty())
        return false;
    const char cPad = char('a' + (7 * r.nSeq + r.nThread) % 26);
    for (char c : f[5])
        if (c != cPad)
            return false;
    return true;
}

// A log file of a channel, and where it sorts among the channel's files.
struct LogFile {
    QString path;
    QString channel;
    bool bError = false;
    bool bTimed = false;
    QString day;      // day folder ("" for the error files in the log root)
    int nRank = 0;    // within a day: backups and later timed files after 0
    QString time;     // "hh点mm分ss秒" of a backup or timed file
    int nNumber = 1;  // the "_n" of a numbered backup
    bool operator<(const LogFile &o) const
    {
        if (day != o.day) return day < o.day;
        if (nRank != o.nRank) return nRank < o.nRank;
        if (time != o.time) return time < o.time;
        return nNumber < o.nNumber;
    }
};

// Classifies every file under the log root; false (with why) for a file
// that no writer should have made.
bool ListLogFiles(const QString &strLogDir, const QSet<QString> &timedChannels,
                  QMap<QString, QList<LogFile>> &byChannel, QString &why)
{
    static const QRegularExpression reDay(QStringLiteral("^(\\w+)_Log\\.log$"));
    static const QRegularExpression reStamped(
        QStringLiteral("^(\\w+?)_(\\d\\d点\\d\\d分\\d\\d秒)_Log(?:_frist|_(\\d+))?\\.log$"));
    static const QRegularExpression reErr(
        QStringLiteral("^(\\w+?)_Error(?:_(\\d\\d点\\d\\d分\\d\\d秒)(?:_(\\d+))?)?\\.log$"));
    static const QRegularExpression reDate(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"));
    QDirIterator it(strLogDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const QString strRoot = QDir(strLogDir).absolutePath();
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        const QString strDir = fi.absolutePath();
        LogFile f;
        f.path = fi.absoluteFilePath();
        if (strDir == strRoot) {
            const QRegularExpressionMatch m = reErr.match(fi.fileName());
            if (!m.hasMatch()) {
                why = QStringLiteral("unexpected file ") + f.path;
                return false;
            }
            f.channel = m.captured(1);
            f.bError = true;
            f.time = m.captured(2);
            f.nRank = f.time.isEmpty() ? 1 : 0; // the current file holds the newest lines
            f.nNumber = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
        } else {
            f.day = QFileInfo(strDir).fileName();
            if (QFileInfo(strDir).absolutePath() != strRoot || !reDate.match(f.day).hasMatch()) {
                why = QStringLiteral("unexpected folder ") + strDir;
                return false;
            }
            QRegularExpressionMatch m = reDay.match(fi.fileName());
            if (m.hasMatch()) {
                f.channel = m.captured(1);
                f.nRank = 1;
            } else if ((m = reStamped.match(fi.fileName())).hasMatch()) {
                f.channel = m.captured(1);
                f.time = m.captured(2);
                const bool bFirst = fi.fileName().endsWith(QLatin1String("_frist.log"));
                f.nNumber = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
                // normal: backups (rank 0) before the day file (rank 1);
                // timed: the first file (rank 0) before the later ones.
                f.nRank = timedChannels.contains(f.channel) ? (bFirst ? 0 : 1) : 0;
            } else {
                why = QStringLiteral("unexpected file ") + f.path;
                return false;
            }
            f.bTimed = timedChannels.contains(f.channel);
        }
        byChannel[f.channel] << f;
    }
    for (auto &list : byChannel)
        std::sort(list.begin(), list.end());
    return true;
}

// What the checks found.
struct Tally {
    // seen[tag][thread][seq]: how many times the record was found
    std::map<QByteArray, std::vector<std::vector<unsigned char>>> seen;
    long nLines = 0;
    long nSeparators = 0;
    QStringList faults;
    void fault(const QString &s)
    {
        if (faults.size() < 20)
            faults << s;
    }
    void see(const Record &r, long nMaxSeq)
    {
        auto &threads = seen[r.tag];
        if (r.nThread < 0 || r.nThread > 1000 || r.nSeq < 0 || r.nSeq >= nMaxSeq) {
            fault(QStringLiteral("record out of range: thread %1 seq %2").arg(r.nThread).arg(r.nSeq));
            return;
        }
        if (int(threads.size()) <= r.nThread)
            threads.resize(size_t(r.nThread + 1));
        auto &v = threads[size_t(r.nThread)];
        if (long(v.size()) <= r.nSeq)
            v.resize(size_t(r.nSeq + 1), 0);
        if (v[size_t(r.nSeq)] < 255)
            ++v[size_t(r.nSeq)];
    }
};

struct CheckOptions {
    int nSize = 1024;          // record text bytes
    QList<int> types{4};       // types cycled by sequence number
    char kind = 'W';
    bool bOrderAcrossFiles = true; // one process: order holds over the sorted files
    bool bAllowSeparator = true;
    bool bStampsInOrder = true;
    long nMaxSeq = 1L << 30;
};

// Checks the lines of a sorted list of files of one channel (or one direct
// log file); whereExpected is the <where> field every record must carry.
void CheckFiles(const QList<LogFile> &files, const QByteArray &whereExpected, const CheckOptions &o, Tally &t)
{
    std::map<std::pair<QByteArray, int>, long> lastSeq; // across files when ordered
    for (const LogFile &f : files) {
        QFile file(f.path);
        if (!file.open(QIODevice::ReadOnly)) {
            t.fault(QStringLiteral("cannot read ") + f.path);
            continue;
        }
        const QByteArray data = file.readAll();
        if (!data.isEmpty() && !data.endsWith('\n'))
            t.fault(QStringLiteral("last line not ended: ") + f.path);
        if (!o.bOrderAcrossFiles)
            lastSeq.clear();
        const QByteArray dayBytes = f.day.toUtf8();
        QByteArray lastStamp;
        int nFrom = 0;
        while (nFrom < data.size()) {
            int nEnd = data.indexOf('\n', nFrom);
            if (nEnd < 0)
                nEnd = data.size();
            const QByteArray line = data.mid(nFrom, nEnd - nFrom);
            const long nLineNo = t.nLines++;
            Q_UNUSED(nLineNo);
            nFrom = nEnd + 1;
            if (!IsStamp(line.constData(), line.size())) {
                t.fault(QStringLiteral("malformed time stamp in %1: %2").arg(f.path, QString::fromUtf8(line.left(60))));
                continue;
            }
            const QByteArray stamp = line.left(23);
            if (o.bStampsInOrder && stamp < lastStamp)
                t.fault(QStringLiteral("time stamp goes back in %1: %2 after %3")
                            .arg(f.path, QString::fromLatin1(stamp), QString::fromLatin1(lastStamp)));
            lastStamp = stamp;
            // A record's day decides its file.
            if (!f.day.isEmpty() && !stamp.startsWith(dayBytes))
                t.fault(QStringLiteral("line of another day in %1: %2").arg(f.path, QString::fromLatin1(stamp)));
            const QByteArray rest = line.mid(23);
            if (rest == QByteArray(" ") + QByteArray(88, '=')) {
                ++t.nSeparators;
                if (!o.bAllowSeparator || f.bTimed || f.bError)
                    t.fault(QStringLiteral("separator line in ") + f.path);
                continue;
            }
            // The prefix: the type's marker or two spaces.
            int nText = -1;
            for (int nType : {1, 2, 4, 5, 6, 0}) {
                const QByteArray &p = Prefix(nType);
                if (rest.startsWith(p) && (nType != 0 || rest.size() > 2)) {
                    nText = p.size();
                    break;
                }
            }
            Record r;
            if (nText < 0 || !ParseRecord(rest.mid(nText), o.nSize, r) || r.kind != o.kind) {
                t.fault(QStringLiteral("broken line in %1: %2").arg(f.path, QString::fromUtf8(line.left(120))));
                continue;
            }
            const int nType = o.types[int(r.nSeq % o.types.size())];
            if (rest.left(nText) != (f.bError ? Prefix(2) : Prefix(nType)))
                t.fault(QStringLiteral("wrong prefix in %1 for seq %2").arg(f.path).arg(r.nSeq));
            if (r.where != whereExpected)
                t.fault(QStringLiteral("record for %1 in %2").arg(QString::fromUtf8(r.where), f.path));
            long &last = lastSeq.emplace(std::make_pair(r.tag, r.nThread), -1).first->second;
            if (r.nSeq <= last)
                t.fault(QStringLiteral("out of order in %1: thread %2 seq %3 after %4")
                            .arg(f.path).arg(r.nThread).arg(r.nSeq).arg(last));
            last = r.nSeq;
            t.see(r, o.nMaxSeq);
        }
    }
}

// Every record of every thread of the tag: present exactly once in t.
// expected(thread, seq) says whether the record belongs in this tally.
template <typename Pred>
void CheckComplete(const Tally &t, const QByteArray &tag, const QList<long> &sent, Pred expected,
                   QStringList &faults, long *pnExpected = nullptr)
{
    long nExpected = 0;
    auto it = t.seen.find(tag);
    for (int th = 0; th < sent.size(); ++th) {
        for (long k = 0; k < sent[th]; ++k) {
            const bool bWant = expected(th, k);
            nExpected += bWant;
            unsigned char n = 0;
            if (it != t.seen.end() && size_t(th) < it->second.size() && size_t(k) < it->second[size_t(th)].size())
                n = it->second[size_t(th)][size_t(k)];
            if (n != (bWant ? 1 : 0) && faults.size() < 20)
                faults << QStringLiteral("%1 thread %2 seq %3 found %4 times")
                              .arg(QString::fromLatin1(tag)).arg(th).arg(k).arg(n);
        }
    }
    // Nothing beyond what was sent.
    if (it != t.seen.end())
        for (size_t th = 0; th < it->second.size(); ++th)
            for (size_t k = th < size_t(sent.size()) ? size_t(sent[int(th)]) : 0; k < it->second[th].size(); ++k)
                if (it->second[th][k] && faults.size() < 20)
                    faults << QStringLiteral("%1 thread %2 seq %3 was never sent")
                                  .arg(QString::fromLatin1(tag)).arg(th).arg(k);
    if (pnExpected)
        *pnExpected = nExpected;
}

long Sum(const QList<long> &l)
{
    long n = 0;
    for (long v : l)
        n += v;
    return n;
}

QStringList Names(const QString &strBase, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << strBase + QString::number(i);
    return out;
}

const QByteArray kIni = "[system]\nDebug=1\nLogSaveDay=30\nMergeDebugLog=1\nLocalIP=10.0.0.1\n";

} // namespace

class TstLoad : public QObject
{
    Q_OBJECT

private slots:
    void manyThreadsBothVariants();
    void twoProcessesOneChannel();
    void clockUnderTwoMutexes();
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
    // Not scaled: each channel must take more than one full file.
    // 16 x 6000 x 1 KiB over 8 channels: 12 MB each, above the 10 MiB cap.
    const int nWriters = 16, nRecords = 6000, nFilers = 2, nFileRecords = 3000;
    // Types by sequence number: operation, debug (merged), error, common...
    const QList<int> types{4, 1, 5, 6, 0, 2, 3, 4};
    const QString strFile0 = app.appDir() + QStringLiteral("/direct0.log");
    const QString strFile1 = app.appDir() + QStringLiteral("/direct1.log");

    const QStringList args{
        QStringLiteral("--channels"), ChannelArg(normal, 0) + QLatin1Char(',') + ChannelArg(timed, 1),
        QStringLiteral("--writers"), QString::number(nWriters),
        QStringLiteral("--records"), QString::number(nRecords),
        QStringLiteral("--size"), QStringLiteral("1024"),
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
    QVERIFY2(r.nQueries > 0 && r.nQueryBad == 0,
             qPrintable(QStringLiteral("%1 queries, %2 bad").arg(r.nQueries).arg(r.nQueryBad)));
    QVERIFY(r.nIni > 0);
    // The address changed under the queriers: Debug.ini was re-read.
    QVERIFY2(r.nIPChanges > 0, qPrintable(QString::number(r.nIni)));
    for (const char *label : {"写入失败：", "文件打开失败：", "备份失败：", "文件已被删除："})
        QVERIFY2(r.messages.value(QString::fromUtf8(label)) == 0, qPrintable(r.describe()));

    // The channels' files.
    QMap<QString, QList<LogFile>> byChannel;
    QString why;
    QVERIFY2(ListLogFiles(app.logDir(), QSet<QString>(timed.begin(), timed.end()), byChannel, why), qPrintable(why));
    QCOMPARE(QStringList(byChannel.keys()), QStringList(channels)); // sorted: N0..N3, T0..T3
    Tally ops, errs;
    CheckOptions o;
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
    const int nChannels = channels.size();
    CheckComplete(ops, "A", r.writerSent, [](int, long) { return true; }, faults);
    // Type 2 records are in the error files too, once.
    long nErrExpected = 0;
    CheckComplete(errs, "A", r.writerSent,
                  [&](int, long k) { return types[int(k % types.size())] == 2; }, faults, &nErrExpected);
    QVERIFY(nErrExpected > 0);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    Q_UNUSED(nChannels);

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
}

// Two host processes in one application folder write the same two channels
// (one per variant) at once, across roll-overs made by either of them.
void TstLoad::twoProcessesOneChannel()
{
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni(kIni);
    const int nWriters = 4, nRecords = 6000; // not scaled: roll-overs needed
    const QList<int> types{4, 2, 6, 1};
    // Both start writing at the same moment, once both are up.
    const qint64 nStartAt = QDateTime::currentMSecsSinceEpoch() + 1500 * kScale;
    auto args = [&](const QString &tag) {
        return QStringList{QStringLiteral("--channels"), QStringLiteral("S:0,ST:1"),
                           QStringLiteral("--writers"), QString::number(nWriters),
                           QStringLiteral("--records"), QString::number(nRecords),
                           QStringLiteral("--size"), QStringLiteral("1024"),
                           QStringLiteral("--types"), QStringLiteral("4,2,6,1"),
                           QStringLiteral("--tag"), tag,
                           QStringLiteral("--start-at"), QString::number(nStartAt)};
    };
    QProcess *pA = StartStress(app, args(QStringLiteral("A")));
    QProcess *pB = StartStress(app, args(QStringLiteral("B")));
    const StressResult a = Finish(pA);
    const StressResult b = Finish(pB);
    QVERIFY2(a.exitCode == 0 && !a.crashed, qPrintable(a.describe()));
    QVERIFY2(b.exitCode == 0 && !b.crashed, qPrintable(b.describe()));
    for (const StressResult *r : {&a, &b}) {
        QCOMPARE(Sum(r->writerSent), long(nWriters) * nRecords);
        QCOMPARE(Sum(r->writerFailed), 0L);
        // A roll-over that meets the other process's roll-over is no failure:
        // no refused backup, and never a file removed under the other one.
        for (const char *label : {"写入失败：", "文件打开失败：", "备份失败：", "文件已被删除："})
            QVERIFY2(r->messages.value(QString::fromUtf8(label)) == 0, qPrintable(r->describe()));
    }
    for (const StressResult *r : {&a, &b})
        qInfo("%s roll-overs %ld, backups refused %ld, open file found deleted %ld",
              r == &a ? "A" : "B", r->messages.value(QStringLiteral("清空文件：")),
              r->messages.value(QStringLiteral("备份失败：")), r->messages.value(QStringLiteral("文件已被删除：")));

    QMap<QString, QList<LogFile>> byChannel;
    QString why;
    QVERIFY2(ListLogFiles(app.logDir(), {QStringLiteral("ST")}, byChannel, why), qPrintable(why));
    QCOMPARE(QStringList(byChannel.keys()), (QStringList{QStringLiteral("S"), QStringLiteral("ST")}));
    // Which file a process's record lands in after the other process rolled
    // the file over is a matter of timing; within every file each thread's
    // records keep their order, and every line is whole.
    CheckOptions o;
    o.types = types;
    o.bOrderAcrossFiles = false;
    o.bStampsInOrder = false; // two processes: each one's own lines are in order
    Tally ops, errs;
    int nFiles = 0;
    for (const QString &ch : {QStringLiteral("S"), QStringLiteral("ST")}) {
        QList<LogFile> opFiles, errFiles;
        for (const LogFile &f : byChannel.value(ch))
            (f.bError ? errFiles : opFiles) << f;
        nFiles += opFiles.size();
        CheckFiles(opFiles, ch.toUtf8(), o, ops);
        CheckFiles(errFiles, ch.toUtf8(), o, errs);
    }
    QVERIFY2(ops.faults.isEmpty(), qPrintable(ops.faults.join(QLatin1Char('\n'))));
    QVERIFY2(errs.faults.isEmpty(), qPrintable(errs.faults.join(QLatin1Char('\n'))));
    // 2 x 4 x nRecords KiB over two channels: each rolled over at least once.
    QVERIFY2(nFiles >= 4, qPrintable(QString::number(nFiles)));

    QStringList faults;
    for (const StressResult *r : {&a, &b}) {
        const QByteArray tag = r == &a ? "A" : "B";
        // Writer t sends record k to channel (t + k) % 2: S or ST.
        CheckComplete(ops, tag, r->writerSent, [](int, long) { return true; }, faults);
        CheckComplete(errs, tag, r->writerSent,
                      [&](int, long k) { return types[int(k % types.size())] == 2; }, faults);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// WriteLog and WriteFileLog stamp their lines under different mutexes, so
// the clock is read and formatted on several threads at once. A clock that
// runs a thousand times faster than real time (when faketime is there) makes
// every few calls start a new second and crosses several midnights.
void TstLoad::clockUnderTwoMutexes()
{
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni(kIni);
    const int nWriters = 4, nFilers = 4;
    // Two million calls, a quarter of that under a sanitizer; bounded in time.
    const int nRecords = 400000 / kScale, nFileRecords = 100000 / kScale;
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

QTEST_GUILESS_MAIN(TstLoad)
#include "tst_load.moc"
