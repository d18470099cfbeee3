// Roll-over among several processes and accounts, and the faults around it:
// renames refused, no inode or descriptor left for the new file, lines left
// unfinished by another writer, a Debug.ini that cannot be read. The hosts
// run as processes of their own; what they leave is read back record by
// record: every record sent is there exactly once, whole, on its own line.
// Where faketime cannot reach the hosts (Windows programs) they run on the
// wall clock and write into today's day folder.
#include "hostrun.h"

#include <QtTest>

#include <QDateTime>
#include <QProcess>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef ZQL_STRESS_PATH
#error "ZQL_STRESS_PATH must name the built stress host"
#endif
#if !defined(Q_OS_WIN) && !defined(ZQL_FAULTSHIM_PATH)
#error "ZQL_FAULTSHIM_PATH must name the built fault shim"
#endif
#ifndef ZQL_LIBRARY_PATH
#error "ZQL_LIBRARY_PATH must name the built library"
#endif
#ifndef ZQLOG_CAT_PATH
#error "ZQLOG_CAT_PATH must name the built reader"
#endif

namespace {

// Sanitizers slow the processes down several times: start-up waits grow.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZQL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZQL_SANITIZED 1
#endif
#ifdef ZQL_SANITIZED
constexpr int kScale = 2;
#else
constexpr int kScale = 1;
#endif

const qint64 kCap = 10485760;

// The prefixes as the library writes them (the locale codec).
const QByteArray &Op()
{
    static const QByteArray op = EncodeLog(QStringLiteral(" √操作："));
    return op;
}

const QByteArray &Err()
{
    static const QByteArray err = EncodeLog(QStringLiteral(" ×错误："));
    return err;
}

// What a host run on the clock of Frozen() wrote, with the time stamps of
// today that lead its lines set to kStamp: on the wall clock they are not
// known beforehand, and the rest can then be compared byte for byte.
QByteArray AsFrozen(const QByteArray &data)
{
    if (HaveFakeTime())
        return data;
    const QByteArray today = Today().left(10).toLatin1();
    QList<QByteArray> lines = data.split('\n');
    for (QByteArray &line : lines)
        if (line.size() >= 23 && line.startsWith(today) && line.at(10) == ' ')
            line.replace(0, 23, kStamp);
    return lines.join('\n');
}

// ---- the stress host ----------------------------------------------------

// The record text zql_stress sends (see the head of zql_stress.cpp).
QByteArray StressText(const QByteArray &tag, int nThread, long nSeq, const QByteArray &where, int nSize)
{
    QByteArray text = tag + ":W:" + QByteArray::number(nThread) + ':' + QByteArray::number(qlonglong(nSeq))
                      + ':' + where + ':';
    text += QByteArray(qMax(1, nSize - text.size() - 4), char('a' + (7 * nSeq + nThread) % 26));
    return text + ":END";
}

// A day file as an earlier run left it: lines in the stress host's form
// under the tag P, at least nBytes of them, stamped before the run. Returns
// how many.
long PlantRecords(const QString &strPath, qint64 nBytes)
{
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    const QByteArray stamp = HaveFakeTime() ? QByteArray("2021-03-05 09:00:00:000")
                                            : HostNow().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz")).toLatin1();
    QByteArray all;
    long n = 0;
    while (all.size() < nBytes)
        all += stamp + Op() + StressText("P", 0, n++, "Main", 1024) + '\n';
    return f.write(all) == all.size() ? n : -1;
}

// One clock for all processes of a test: the real one moved to the morning
// of 2021-03-05, so the day folder is known beforehand and every process
// stamps the same instant alike. Empty where there is no faketime: the
// wall clock.
QString FakeOffset()
{
    if (!HaveFakeTime())
        return QString();
    const qint64 nTarget = QDateTime(QDate(2021, 3, 5), QTime(9, 15, 2), Qt::UTC).toSecsSinceEpoch();
    const qint64 nOff = nTarget - QDateTime::currentSecsSinceEpoch();
    return (nOff >= 0 ? QStringLiteral("+") : QString()) + QString::number(nOff);
}

qint64 FakeNowMs(const QString &strOffset)
{
    return QDateTime::currentMSecsSinceEpoch() + strOffset.toLongLong() * 1000;
}

// Copies a file into the application folder, readable (and runnable) by
// every account.
QString CopyIn(const HostApp &app, const QString &strFrom)
{
    const QString strTo = app.appDir() + QLatin1Char('/') + QFileInfo(strFrom).fileName();
    if (!QFileInfo::exists(strTo)) {
        QFile::copy(strFrom, strTo);
        QFile::setPermissions(strTo, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                         | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                         | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    return strTo;
}

// The library the hosts load: $ZQL_LIBRARY or the one built here.
QString LibraryPath()
{
    const QString strEnv = qEnvironmentVariable("ZQL_LIBRARY");
    return strEnv.isEmpty() ? QStringLiteral(ZQL_LIBRARY_PATH) : strEnv;
}

struct StressResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray stdErr;
    QList<long> sent, failed;
    QMap<QString, long> messages;
    QString describe() const
    {
        return QStringLiteral("exit %1 crashed %2 stderr: %3")
            .arg(exitCode).arg(crashed).arg(QString::fromLocal8Bit(stdErr.right(2000)));
    }
    long message(const char *label) const { return messages.value(QString::fromUtf8(label)); }
};

struct StressJob {
    QStringList args;
    QProcessEnvironment extra;  // added to the environment
    QStringList prefix;         // e.g. setpriv and its options
};

// Starts zql_stress (its copy in the application folder) under faketime
// with the clock of strOffset, or on the wall clock when it is empty.
QProcess *StartStress(const HostApp &app, const QString &strOffset, const StressJob &job)
{
    auto *proc = new QProcess;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    e.remove(QStringLiteral("LC_ALL"));
    e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Deadlines and retry pauses on the real monotonic clock.
    e.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    e.insert(QStringLiteral("ZQL_LIBRARY"), CopyIn(app, LibraryPath()));
    for (const QString &k : job.extra.keys())
        e.insert(k, job.extra.value(k));
    proc->setProcessEnvironment(e);
    proc->setWorkingDirectory(app.appDir());
    QStringList args = job.prefix;
    if (!strOffset.isEmpty())
        args << QStringLiteral("faketime") << QStringLiteral("-f") << strOffset;
    args << CopyIn(app, QStringLiteral(ZQL_STRESS_PATH)) << job.args;
    proc->start(args.takeFirst(), args);
    return proc;
}

StressResult Finish(QProcess *proc)
{
    StressResult r;
    if (!proc->waitForStarted(10000)) {
        r.stdErr = "cannot start the stress host";
    } else {
        proc->waitForFinished(300000);
        r.crashed = proc->exitStatus() != QProcess::NormalExit;
        r.exitCode = proc->exitCode();
        r.stdErr = proc->readAllStandardError();
        for (QByteArray line : proc->readAllStandardOutput().split('\n')) {
            // A Windows program's standard output is in text mode.
            if (line.endsWith('\r'))
                line.chop(1);
            const QList<QByteArray> f = line.split(' ');
            if (f.size() >= 4 && f[0] == "writer") {
                r.sent << f[2].toLong();
                r.failed << f[3].toLong();
            } else if (f.size() >= 3 && f[0] == "message") {
                r.messages[QString::fromUtf8(f[1])] = f[2].toLong();
            }
        }
    }
    delete proc;
    return r;
}

QStringList StressArgs(const QByteArray &tag, int nWriters, int nRecords, qint64 nStartAt = 0)
{
    QStringList args{QStringLiteral("--channels"), QStringLiteral("Main:0"),
                     QStringLiteral("--writers"), QString::number(nWriters),
                     QStringLiteral("--records"), QString::number(nRecords),
                     QStringLiteral("--size"), QStringLiteral("1024"),
                     QStringLiteral("--tag"), QString::fromLatin1(tag)};
    if (nStartAt > 0)
        args << QStringLiteral("--start-at") << QString::number(nStartAt);
    return args;
}

// Runs the jobs at once: each registers its channel, then all begin
// together, however long each took to start (Wine starts a program in a
// good part of a second).
QList<StressResult> RunTogether(const HostApp &app, const QString &strOffset, const QList<StressJob> &jobs)
{
    const QList<QProcess *> procs = StartTogether(app, jobs.size(), [&](int i, const QStringList &handshake) {
        StressJob job = jobs[i];
        job.args << handshake;
        return StartStress(app, strOffset, job);
    });
    QList<StressResult> results;
    for (QProcess *p : procs)
        results << Finish(p);
    return results;
}

// ---- reading the records back -----------------------------------------

// How often each record was found: seen[tag][thread][seq].
struct Tally {
    std::map<QByteArray, std::vector<std::vector<int>>> seen;
    QStringList faults;
    void fault(const QString &s)
    {
        if (faults.size() < 20)
            faults << s;
    }
};

// Milliseconds of the day of a line's time stamp.
int StampMs(const QByteArray &line)
{
    return ((line.mid(11, 2).toInt() * 60 + line.mid(14, 2).toInt()) * 60 + line.mid(17, 2).toInt()) * 1000
           + line.mid(20, 3).toInt();
}

// Reads every line of one log file into t: each must be a separator line or
// a whole stress record of nSize bytes, led by a time stamp. Returns the
// latest record's StampMs (-1 for none).
int ReadRecords(const QString &strPath, int nSize, Tally &t)
{
    const QByteArray data = ReadAll(strPath);
    if (!data.isEmpty() && !data.endsWith('\n'))
        t.fault(QStringLiteral("last line unfinished in ") + strPath);
    int nLatest = -1;
    QList<QByteArray> lines = data.split('\n');
    lines.removeLast();
    for (const QByteArray &line : qAsConst(lines)) {
        if (!IsStamp(line)) {
            t.fault(QStringLiteral("line without time stamp in %1: %2").arg(strPath, QString::fromUtf8(line.left(80))));
            continue;
        }
        const QByteArray rest = line.mid(23);
        if (rest == kSeparator)
            continue;
        const QByteArray text = rest.mid(Op().size());
        const QList<QByteArray> f = text.split(':');
        bool bOk1 = false, bOk2 = false;
        const int nThread = f.size() == 7 ? f[2].toInt(&bOk1) : -1;
        const long nSeq = f.size() == 7 ? f[3].toLong(&bOk2) : -1;
        if (!rest.startsWith(Op()) || text.size() != nSize || !bOk1 || !bOk2 || nThread < 0 || nThread > 64
            || nSeq < 0 || nSeq > 10000000 || text != StressText(f[0], nThread, nSeq, f[4], nSize)) {
            t.fault(QStringLiteral("broken line in %1: %2").arg(strPath, QString::fromUtf8(line.left(80))));
            continue;
        }
        auto &threads = t.seen[f[0]];
        if (threads.size() <= size_t(nThread))
            threads.resize(size_t(nThread) + 1);
        auto &seqs = threads[size_t(nThread)];
        if (seqs.size() <= size_t(nSeq))
            seqs.resize(size_t(nSeq) + 1, 0);
        ++seqs[size_t(nSeq)];
        nLatest = qMax(nLatest, StampMs(line));
    }
    return nLatest;
}

struct Loss {
    long nLost = 0, nDoubled = 0, nStray = 0;
    bool none() const { return nLost == 0 && nDoubled == 0 && nStray == 0; }
    QString describe() const
    {
        return QStringLiteral("%1 lost, %2 doubled, %3 never sent").arg(nLost).arg(nDoubled).arg(nStray);
    }
};

// Counts the records of tag (sent[t] of thread t) not found exactly once.
void Compare(const Tally &t, const QByteArray &tag, const QList<long> &sent, Loss &loss)
{
    static const std::vector<std::vector<int>> kNone;
    auto it = t.seen.find(tag);
    const auto &threads = it == t.seen.end() ? kNone : it->second;
    for (int th = 0; th < qMax(sent.size(), int(threads.size())); ++th) {
        const long nSent = th < sent.size() ? sent[th] : 0;
        const size_t nSeen = size_t(th) < threads.size() ? threads[size_t(th)].size() : 0;
        for (long k = 0; k < qMax(nSent, long(nSeen)); ++k) {
            const int n = size_t(k) < nSeen ? threads[size_t(th)][size_t(k)] : 0;
            if (k >= nSent)
                loss.nStray += n;
            else if (n == 0)
                ++loss.nLost;
            else
                loss.nDoubled += n - 1;
        }
    }
}

// The files of a day folder, the day file first.
QStringList DayFiles(const QString &strDayDir)
{
    QStringList out = QDir(strDayDir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    if (out.removeAll(QStringLiteral("Main_Log.log")))
        out.prepend(QStringLiteral("Main_Log.log"));
    return out;
}

// What zqlog-cat makes of the channel Main of app's tree: every stress
// record of the tags (sent[tag][thread] of each) once, and each thread's in
// the order it sent them. Empty when so; else what was found.
QString ReaderFaults(const HostApp &app, const QMap<QByteArray, QList<long>> &sent)
{
    QProcess cat;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    e.remove(QStringLiteral("LC_ALL"));
    cat.setProcessEnvironment(e);
    cat.start(QStringLiteral(ZQLOG_CAT_PATH), {app.appDir(), QStringLiteral("Main")});
    QByteArray out;
    while (cat.state() != QProcess::NotRunning || cat.bytesAvailable() > 0) {
        cat.waitForReadyRead(1000);
        out += cat.readAllStandardOutput();
    }
    QMap<QByteArray, std::vector<std::vector<long>>> order; // the seqs as they came
    for (QByteArray line : out.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QList<QByteArray> f = line.mid(23 + Op().size()).split(':');
        if (!IsStamp(line) || f.size() != 7 || !sent.contains(f[0]))
            continue;
        auto &threads = order[f[0]];
        const size_t nThread = size_t(f[2].toInt());
        if (threads.size() <= nThread)
            threads.resize(nThread + 1);
        threads[nThread].push_back(f[3].toLong());
    }
    QStringList faults;
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        const auto &threads = order[it.key()];
        for (int t = 0; t < it.value().size(); ++t) {
            const std::vector<long> none;
            const std::vector<long> &seqs = size_t(t) < threads.size() ? threads[size_t(t)] : none;
            bool bInOrder = long(seqs.size()) == it.value()[t];
            for (size_t k = 0; bInOrder && k < seqs.size(); ++k)
                bInOrder = seqs[k] == long(k);
            if (!bInOrder)
                faults << QStringLiteral("%1 thread %2: %3 of %4 records, not each once in order")
                              .arg(QString::fromLatin1(it.key())).arg(t).arg(seqs.size()).arg(it.value()[t]);
        }
    }
    return faults.join(QLatin1Char('\n'));
}

// The files this writer went on in when the day file could not be rolled
// over: Main_Log_2.log, Main_Log_3.log, ...
bool IsOwnFile(const QString &strName)
{
    static const QRegularExpression re(QStringLiteral("^Main_Log_\\d+\\.log$"));
    return re.match(strName).hasMatch();
}

#ifndef Q_OS_WIN
bool Root()
{
    return ::geteuid() == 0;
}

// Resets the process's umask when it goes out of scope.
struct UmaskGuard {
    mode_t old;
    explicit UmaskGuard(mode_t m) : old(::umask(m)) {}
    ~UmaskGuard() { ::umask(old); }
};

// Mounts a tmpfs on a fresh folder; unmounts it at the end of the scope.
class TmpMount
{
public:
    explicit TmpMount(const QByteArray &options)
        : m_dir(QDir::tempPath() + QStringLiteral("/zqlmnt-XXXXXX"))
    {
        m_point = QFile::encodeName(m_dir.path());
        m_bMounted = m_dir.isValid() && ::mount("tmpfs", m_point.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~TmpMount()
    {
        if (m_bMounted)
            ::umount2(m_point.constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_bMounted; }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_point;
    bool m_bMounted = false;
};
#endif

// The read-failure message and the path both come from the reader itself.
bool FromIniReader(const HostResult &r, const QString &strIni)
{
    int nSeen = 0;
    for (const HostMessage &m : r.messages) {
        if (m.text != QStringLiteral("读取文件Debug.ini失败！") && m.text != strIni)
            continue;
        if (!m.function.contains(QLatin1String("GetDebugConfig")))
            return false;
        ++nSeen;
    }
    return nSeen == 2;
}

} // namespace

class TstRollOver : public QObject
{
    Q_OBJECT

private slots:
    void twoAccountsStickyFolder_data();
    void twoAccountsStickyFolder();
    void renameRefusedWhileOtherAppends_data();
    void renameRefusedWhileOtherAppends();
    void eightProcessesCrossTheCap_data();
    void eightProcessesCrossTheCap();
    void tornLineAtOpen_data();
    void tornLineAtOpen();
    void tornLineFromSibling();
    void noInodeForTheNewFile_data();
    void noInodeForTheNewFile();
    void descriptorsExhaustedAtReread();
    void debugIniIsAPipe_data();
    void debugIniIsAPipe();
};

// Two accounts write one channel in a day folder of mode 1777, where the
// sticky bit lets only a file's owner (or root) rename it. The first
// account is first to find the other's day file full, alone, and cannot
// roll it over; then the other joins, and both write hard across several
// caps. With root as the other, root rolls every full file over. With two
// accounts that are not root, the first goes on appending to the other's
// file up to its bound, twice the cap, and then in files of its own
// (Main_Log_2.log, ...), until the owner rolls its file over. No file is
// ever emptied in place (its copy would miss what the other appends
// meanwhile): the planted file stays whole, every backup is a full file,
// no file passes its bound, no record of either is lost or kept twice, and
// zqlog-cat reads them all back in order.
void TstRollOver::twoAccountsStickyFolder_data()
{
    QTest::addColumn<QString>("owner");  // of the planted day file; the account that joins
    QTest::addColumn<int>("joinMs");     // after the first account began
    QTest::newRow("nobody, then root") << QStringLiteral("root") << 100;
    QTest::newRow("nobody, then daemon") << QStringLiteral("daemon") << 300;
}

void TstRollOver::twoAccountsStickyFolder()
{
    QFETCH(QString, owner);
    QFETCH(int, joinMs);
#ifdef Q_OS_WIN
    QSKIP("runs a host as a second account in a sticky folder: POSIX accounts and file modes");
#else
    if (!Root())
        QSKIP("needs root to run a host under a second account");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv (util-linux) is not installed");
    if (!HaveFakeTime())
        QSKIP(NoFakeTimeReason());
    // Their ids (getpwnam's answer is overwritten by the next call).
    struct Account {
        uid_t uid;
        gid_t gid;
    };
    const auto account = [](const QString &strName, Account *p) {
        const struct passwd *pw = ::getpwnam(strName.toLatin1().constData());
        if (pw)
            *p = {pw->pw_uid, pw->pw_gid};
        return pw != nullptr;
    };
    Account first{}, joining{};
    if (!account(QStringLiteral("nobody"), &first) || !account(owner, &joining))
        QSKIP("no account nobody or daemon on this system");
    const auto asAccount = [](const Account &a) {
        if (a.uid == 0)
            return QStringList();
        return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(a.uid),
                           QStringLiteral("--regid=%1").arg(a.gid), QStringLiteral("--clear-groups"),
                           QStringLiteral("--")};
    };

    HostApp app;
    QVERIFY(app.isValid());
    QCOMPARE(::chmod(QFile::encodeName(app.appDir()).constData(), 0755), 0);
    const QString strDayDir = app.logDir() + kDay;
    QVERIFY(QDir().mkpath(strDayDir));
    for (const QString &d : {app.logDir(), strDayDir})
        QCOMPARE(::chmod(QFile::encodeName(d).constData(), 01777), 0);
    // The owner's day file, nearly full, writable by both; held open here
    // to see afterwards what became of it.
    const QString strLog = strDayDir + QStringLiteral("Main_Log.log");
    const long nPlanted = PlantRecords(strLog, kCap - 64 * 1024);
    QVERIFY(nPlanted > 0);
    QCOMPARE(::chmod(QFile::encodeName(strLog).constData(), 0666), 0);
    QCOMPARE(::chown(QFile::encodeName(strLog).constData(), joining.uid, joining.gid), 0);
    const QByteArray planted = ReadAll(strLog);
    QFile held(strLog);
    QVERIFY(held.open(QIODevice::ReadOnly));

    const QString strOffset = FakeOffset();
    const qint64 nStartAt = FakeNowMs(strOffset) + 1500 * kScale;
    // 2 x 2 x 12000 KiB: four to five caps.
    const int nWriters = 2, nRecords = 12000;
    StressJob jobJoins{StressArgs("R", nWriters, nRecords, nStartAt + joinMs), {}, asAccount(joining)};
    StressJob jobFirst{StressArgs("N", nWriters, nRecords, nStartAt), {}, asAccount(first)};
    QProcess *pJoins, *pFirst;
    {
        // Files of either account stay writable by the other.
        UmaskGuard umask(0);
        pJoins = StartStress(app, strOffset, jobJoins);
        pFirst = StartStress(app, strOffset, jobFirst);
    }
    const StressResult rr = Finish(pJoins);
    const StressResult ro = Finish(pFirst);
    QVERIFY2(rr.exitCode == 0 && !rr.crashed, qPrintable(rr.describe()));
    QVERIFY2(ro.exitCode == 0 && !ro.crashed, qPrintable(ro.describe()));
    for (const StressResult *r : {&rr, &ro}) {
        QCOMPARE(r->sent, (QList<long>{nRecords, nRecords}));
        QCOMPARE(r->failed, (QList<long>{0, 0}));
    }

    Tally t;
    QStringList wrong, sizes;
    int nOwn = 0;
    const qint64 nSlack = 64 * 1024 + 2 * (23 + Op().size() + 1024 + 1);
    const QStringList files = DayFiles(strDayDir);
    for (const QString &name : files) {
        ReadRecords(strDayDir + name, 1024, t);
        const qint64 nSize = QFileInfo(strDayDir + name).size();
        sizes << QStringLiteral("%1 %2").arg(name).arg(nSize);
        const bool bDayFile = name == QLatin1String("Main_Log.log");
        nOwn += IsOwnFile(name);
        if (!bDayFile && !IsOwnFile(name) && nSize < kCap)
            wrong << QStringLiteral("%1: a backup of %2 bytes, not full").arg(name).arg(nSize);
        if (nSize > (IsOwnFile(name) ? kCap : 2 * kCap) + nSlack)
            wrong << QStringLiteral("%1 passes its bound: %2 bytes").arg(name).arg(nSize);
    }
    Loss loss;
    Compare(t, "P", {nPlanted}, loss);
    Compare(t, "R", rr.sent, loss);
    Compare(t, "N", ro.sent, loss);
    const bool bKept = held.size() >= kCap && held.read(planted.size()) == planted;
    qInfo("%s; files: %s; refused: nobody %ld, %s %ld; rolled over: nobody %ld, %s %ld; the planted file %s",
          qPrintable(loss.describe()), qPrintable(sizes.join(QStringLiteral(", "))), ro.message("备份失败："),
          qPrintable(owner), rr.message("备份失败："), ro.message("清空文件："), qPrintable(owner),
          rr.message("清空文件："), bKept ? "kept" : "emptied");
    QVERIFY2(t.faults.isEmpty(), qPrintable(t.faults.join(QLatin1Char('\n'))));
    QVERIFY2(loss.none(), qPrintable(loss.describe()));
    QVERIFY2(bKept, "the planted day file was emptied in place");
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    QVERIFY2(files.size() >= 3, qPrintable(files.join(QLatin1Char(' '))));
    QVERIFY(ro.message("备份失败：") >= 1);
    // Without root the first account passed the bound: files of its own.
    if (joining.uid != 0)
        QVERIFY2(nOwn >= 1, qPrintable(sizes.join(QStringLiteral(", "))));
    const QString strReader = ReaderFaults(app, {{"P", {nPlanted}}, {"R", rr.sent}, {"N", ro.sent}});
    QVERIFY2(strReader.isEmpty(), qPrintable(strReader));
#endif
}

// A day file that cannot be renamed while two processes append to it
// (Linux: a shim refuses rename and link, removal stays possible; Windows:
// this test holds it open without sharing deletion): neither copies it away
// nor removes it, so the other's lines all stay; each process says
// "备份失败：" once, however often the rename is tried again. Below its
// bound (twice the cap) the file takes every record and the day folder
// holds nothing else. Written far past the cap, the file stops at the bound
// (with two processes: plus what the other wrote within one look's window,
// a line of each), and each process goes on in files of its own,
// Main_Log_2.log, Main_Log_3.log, ... (the next when one is full;
// "日志路径：" names each), none past the cap. Every record once; zqlog-cat
// reads them all back in each thread's order.
void TstRollOver::renameRefusedWhileOtherAppends_data()
{
    QTest::addColumn<int>("records"); // per writer, two writers a process, 1 KiB each
    QTest::newRow("below the bound") << 1500;
    QTest::newRow("past the bound") << 10000;
}

void TstRollOver::renameRefusedWhileOtherAppends()
{
    QFETCH(int, records);
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strDayDir = app.logDir() + strDay;
    QVERIFY(QDir().mkpath(strDayDir));
    const QString strLog = strDayDir + QStringLiteral("Main_Log.log");
    const long nPlanted = PlantRecords(strLog, kCap - 512 * 1024);
    QVERIFY(nPlanted > 0);

    QProcessEnvironment shim;
#ifdef Q_OS_WIN
    HeldOpen held(strLog, false);
    QVERIFY(held.isValid());
#else
    shim.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZQL_FAULTSHIM_PATH));
    shim.insert(QStringLiteral("ZQL_DENY_NAME"), QStringLiteral("Main_Log.log"));
    shim.insert(QStringLiteral("ZQL_DENY_CALLS"), QStringLiteral("rename,link"));
#endif
    const int nWriters = 2;
    const QList<StressResult> results = RunTogether(app, FakeOffset(),
        {{StressArgs("A", nWriters, records), shim, {}}, {StressArgs("B", nWriters, records), shim, {}}});
    SAME_DAY(strDay);
    const StressResult &a = results[0], &b = results[1];
    QVERIFY2(a.exitCode == 0 && !a.crashed, qPrintable(a.describe()));
    QVERIFY2(b.exitCode == 0 && !b.crashed, qPrintable(b.describe()));

    const QStringList files = DayFiles(strDayDir);
    Tally t;
    QStringList sizes, wrong;
    int nOwn = 0;
    const qint64 nLine = 23 + Op().size() + 1024 + 1;
    for (const QString &name : files) {
        ReadRecords(strDayDir + name, 1024, t);
        const qint64 nSize = QFileInfo(strDayDir + name).size();
        sizes << QStringLiteral("%1 %2").arg(name).arg(nSize);
        const bool bDayFile = name == QLatin1String("Main_Log.log");
        nOwn += IsOwnFile(name);
        if (!bDayFile && !IsOwnFile(name))
            wrong << QStringLiteral("%1: not the day file nor a file of a writer's own").arg(name);
        if (nSize > (bDayFile ? 2 * kCap : kCap) + 64 * 1024 + 2 * nLine)
            wrong << QStringLiteral("%1 is %2 bytes").arg(name).arg(nSize);
    }
    Loss loss;
    Compare(t, "P", {nPlanted}, loss);
    Compare(t, "A", a.sent, loss);
    Compare(t, "B", b.sent, loss);
    qInfo("%s; files: %s; A refused %ld, emptied %ld; B refused %ld, emptied %ld", qPrintable(loss.describe()),
          qPrintable(sizes.join(QStringLiteral(", "))), a.message("备份失败："), a.message("清空文件："),
          b.message("备份失败："), b.message("清空文件："));
    QVERIFY2(t.faults.isEmpty(), qPrintable(t.faults.join(QLatin1Char('\n'))));
    QVERIFY2(loss.none(), qPrintable(loss.describe()));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    const qint64 nSize = QFileInfo(strLog).size();
    if (nSize < 2 * kCap) // all the records fitted below the bound
        QCOMPARE(files, QStringList{QStringLiteral("Main_Log.log")});
    else
        QVERIFY2(nOwn >= 3, qPrintable(sizes.join(QStringLiteral(", "))));
    QVERIFY(nSize > (records > 2000 ? 2 * kCap : kCap));
    for (const StressResult *r : {&a, &b}) {
        QCOMPARE(r->sent, (QList<long>{records, records}));
        QCOMPARE(r->failed, (QList<long>{0, 0}));
        QCOMPARE(r->message("备份失败："), 1L);
        QCOMPARE(r->message("清空文件："), 0L);
    }
    const QString strReader = ReaderFaults(app, {{"P", {nPlanted}}, {"A", a.sent}, {"B", b.sent}});
    QVERIFY2(strReader.isEmpty(), qPrintable(strReader));
}

// Eight processes find the day file full at about the same moment, time
// after time. One of them renames it; none renames the fresh file another
// has just begun there, which would go on taking records under a backup
// name until it filled. So every backup is a full file, and none holds a
// record stamped later than the second in its name (allowing for that
// second to end and for a writer that looked at the file just before the
// rename). A rename that takes a while (a busy file system) lets all eight
// arrive within it; paced writers make the run outlast that allowance.
void TstRollOver::eightProcessesCrossTheCap_data()
{
    QTest::addColumn<int>("records");   // per process
    QTest::addColumn<int>("pauseUs");   // after each record
    QTest::addColumn<int>("slowMs");    // each rename of the day file
    QTest::newRow("full speed") << 6000 << 0 << 0;
    QTest::newRow("slow rename, paced writers") << 2500 << 1000 << 50;
}

void TstRollOver::eightProcessesCrossTheCap()
{
    QFETCH(int, records);
    QFETCH(int, pauseUs);
    QFETCH(int, slowMs);
    QProcessEnvironment shim;
    if (slowMs > 0) {
#ifdef Q_OS_WIN
        QSKIP("slows the rename down with a preloaded shared object (LD_PRELOAD)");
#else
        shim.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZQL_FAULTSHIM_PATH));
        shim.insert(QStringLiteral("ZQL_SLOW_NAME"), QStringLiteral("Main_Log.log"));
        shim.insert(QStringLiteral("ZQL_SLOW_MS"), QString::number(slowMs));
#endif
    }
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strDayDir = app.logDir() + strDay;
    QVERIFY(QDir().mkpath(strDayDir));
    const long nPlanted = PlantRecords(strDayDir + QStringLiteral("Main_Log.log"), kCap - 128 * 1024);
    QVERIFY(nPlanted > 0);

    const int nProcs = 8;
    QList<StressJob> jobs;
    for (int i = 0; i < nProcs; ++i) {
        QStringList args = StressArgs(QByteArray(1, char('A' + i)), 1, records);
        args << QStringLiteral("--pause-us") << QString::number(pauseUs);
        jobs << StressJob{args, shim, {}};
    }
    const QList<StressResult> results = RunTogether(app, FakeOffset(), jobs);
    SAME_DAY(strDay);
    for (const StressResult &r : results)
        QVERIFY2(r.exitCode == 0 && !r.crashed && r.failed == QList<long>{0}, qPrintable(r.describe()));

    static const QRegularExpression reBak(QStringLiteral("^Main_(\\d\\d)点(\\d\\d)分(\\d\\d)秒_Log(?:_\\d+)?\\.log$"));
    Tally t;
    QStringList late, small;
    const QStringList files = DayFiles(strDayDir);
    for (const QString &name : files) {
        const int nLatest = ReadRecords(strDayDir + name, 1024, t);
        const QRegularExpressionMatch m = reBak.match(name);
        if (name == QLatin1String("Main_Log.log"))
            continue;
        QVERIFY2(m.hasMatch(), qPrintable(name));
        const int nNamed = ((m.captured(1).toInt() * 60 + m.captured(2).toInt()) * 60 + m.captured(3).toInt()) * 1000;
        if (nLatest > nNamed + 1999)
            late << QStringLiteral("%1 holds a record %2 ms after its second").arg(name).arg(nLatest - nNamed);
        const qint64 nSize = QFileInfo(strDayDir + name).size();
        if (nSize < kCap)
            small << QStringLiteral("%1 has only %2 bytes").arg(name).arg(nSize);
    }
    Loss loss;
    Compare(t, "P", {nPlanted}, loss);
    for (int i = 0; i < nProcs; ++i)
        Compare(t, QByteArray(1, char('A' + i)), results[i].sent, loss);
    long nRolls = 0;
    for (const StressResult &r : results)
        nRolls += r.message("清空文件：");
    qInfo("%s; %d files, %ld roll-overs reported; backups holding later records %d, not full %d",
          qPrintable(loss.describe()), int(files.size()), nRolls, int(late.size()), int(small.size()));
    QVERIFY2(t.faults.isEmpty(), qPrintable(t.faults.join(QLatin1Char('\n'))));
    QVERIFY2(loss.none(), qPrintable(loss.describe()));
    QVERIFY2(late.isEmpty(), qPrintable(late.join(QLatin1Char('\n'))));
    QVERIFY2(small.isEmpty(), qPrintable(small.join(QLatin1Char('\n'))));
    QVERIFY2(files.size() >= 3, qPrintable(files.join(QLatin1Char(' '))));
}

// A file whose last line lacks its line feed (a writer killed in the middle
// of it) when a run opens it: the fragment stays as it was, on a line of its
// own, and the run's first line (the separator in the day file) starts a
// line of its own behind it.
void TstRollOver::tornLineAtOpen_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("file");      // relative to Log/, "@" for the day folder
    QTest::addColumn<QByteArray>("tail");   // what the run adds after the fragment
    QTest::newRow("day file") << 4 << QStringLiteral("@Main_Log.log")
                              << kStamp + kSeparator + '\n' + kStamp + Op() + "r1\n";
    QTest::newRow("error log") << 2 << QStringLiteral("Main_Error.log") << kStamp + Err() + "r1\n";
}

void TstRollOver::tornLineAtOpen()
{
    QFETCH(int, type);
    QFETCH(QString, file);
    QFETCH(QByteArray, tail);
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strPath = app.logDir() + QString(file).replace(QLatin1Char('@'), strDay);
    QVERIFY(QDir().mkpath(QFileInfo(strPath).path()));
    const QByteArray planted = "2021-03-05 09:00:00:000" + Op() + "whole\n2021-03-05 09:00:01:000" + Op() + "cut sh";
    QVERIFY(WriteAll(strPath, planted));

    const HostResult r = app.run({Cmd::Init("Main"), Cmd::Write("Main", type, "r1")},
                                 Frozen());
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1}));
    const QByteArray data = ReadAll(strPath);
    QCOMPARE(data.left(planted.size() + 1), planted + '\n');
    QCOMPARE(AsFrozen(data.mid(planted.size() + 1)), tail);
}

// Another process's bytes appear behind the host's last line while the host
// keeps the file open: a whole line is simply followed, an unfinished one
// gets the line feed before the host's next record.
void TstRollOver::tornLineFromSibling()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strLog = app.logDir() + strDay + QStringLiteral("Main_Log.log");
    // Plain lines, the same bytes in every code page.
    const QByteArray whole = "2021-03-05 09:15:01:500  sibling, whole\n";
    const QByteArray cut = "2021-03-05 09:15:01:600  sibling, cut sh";
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 4, "r1"),
                                  Cmd::AppendFile(strLog, whole),
                                  Cmd::Write("Main", 4, "r2"),
                                  Cmd::AppendFile(strLog, cut),
                                  Cmd::Write("Main", 4, "r3"),
                                  Cmd::Write("Main", 4, "r4")},
                                 Frozen());
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1}));
    QCOMPARE(AsFrozen(ReadAll(strLog)), kStamp + kSeparator + '\n' + kStamp + Op() + "r1\n" + whole + kStamp + Op() + "r2\n"
                                            + cut + '\n' + kStamp + Op() + "r3\n" + kStamp + Op() + "r4\n");
}

// A roll-over on a file system with no inode left: the full file is
// renamed, the new one cannot be made, so the full file goes back under its
// name and takes every record past the cap; "备份失败：" once, every
// WriteLog answers 1, no backup is left behind.
void TstRollOver::noInodeForTheNewFile_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("full");      // relative to Log/
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("day file") << 4 << kDay + QStringLiteral("Main_Log.log") << Op();
    QTest::newRow("error log") << 2 << QStringLiteral("Main_Error.log") << Err();
}

void TstRollOver::noInodeForTheNewFile()
{
    QFETCH(int, type);
    QFETCH(QString, full);
    QFETCH(QByteArray, prefix);
#ifdef Q_OS_WIN
    QSKIP("takes every inode of a small tmpfs, a Linux file system");
#else
    if (!HaveFakeTime())
        QSKIP(NoFakeTimeReason());
    TmpMount mnt("size=32m,nr_inodes=64");
    if (!mnt.isMounted())
        QSKIP("cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)");

    // The application folder (and the host copy) on the small file system.
    const HostApp app = HostApp::inFolder(mnt.path());
    QVERIFY(app.isValid());
    QVERIFY(app.appDir().startsWith(mnt.path()));

    const QString strDayLog = app.logDir() + kDay + QStringLiteral("Main_Log.log");
    const QString strErrLog = app.logDir() + QStringLiteral("Main_Error.log");
    const QString strFull = app.logDir() + full;
    QVERIFY(QDir().mkpath(app.logDir() + kDay));
    QVERIFY(WriteAll(strDayLog, "2021-03-05 09:00:00:000" + Op() + "earlier\n"));
    QVERIFY(WriteAll(strErrLog, "2021-03-05 09:00:00:000" + Err() + "earlier\n"));
    QVERIFY(PlantRecords(strFull, kCap - 1) > 0);
    const QByteArray planted = ReadAll(strFull);
    const QStringList before = ListTree(app.logDir());
    // Take every inode left.
    int nFill = 0;
    while (::mknod(QFile::encodeName(mnt.path() + QStringLiteral("/f%1").arg(nFill)).constData(), S_IFREG | 0600, 0) == 0)
        ++nFill;
    QCOMPARE(errno, ENOSPC);

    const QString text = QString(1000, QLatin1Char('t'));
    QStringList script{Cmd::Init("Main")};
    for (int i = 0; i < 5; ++i)
        script << Cmd::Write("Main", type, text + QString::number(i));
    const HostResult r = app.run(script, kFrozen);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("备份失败：") + strFull), 1);
    QCOMPARE(r.count(QStringLiteral("清空文件：") + strFull), 0);
    QCOMPARE(ListTree(app.logDir()), before);

    QByteArray records;
    for (int i = 0; i < 5; ++i)
        records += kStamp + prefix + text.toUtf8() + QByteArray::number(i) + '\n';
    const QByteArray sep = type == 4 ? kStamp + kSeparator + '\n' : QByteArray();
    QCOMPARE(ReadAll(strFull), planted + sep + records);
#endif
}

// Descriptors run out just when Debug.ini, edited meanwhile, is read again:
// the file is there but cannot be read, so the values read last stay
// (Debug=1, ServerLog=1) instead of those of a file without keys. Debug
// records are still written, and a channel registered meanwhile gets the
// timed variant.
void TstRollOver::descriptorsExhaustedAtReread()
{
#ifdef Q_OS_WIN
    QSKIP("takes every descriptor under a lowered RLIMIT_NOFILE, a POSIX limit");
#else
    if (!HaveFakeTime())
        QSKIP(NoFakeTimeReason());
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nDebug=1\nServerLog=1\n");
    const QString strIni = app.appDir() + QStringLiteral("/Debug.ini");
    HostResult r = app.run({
        Cmd::Init("Main"),
        Cmd::WriteN(101, "Main", 4, "r{i}"),
        // Changed on disk, so the re-read has to open it.
        Cmd::PutFile(strIni, "[system]\nDebug=1\nServerLog=1\nLocalIP=10.0.0.2\n"),
        Cmd::FdFill(),
        Cmd::Write("Main", 1, "debug while out of descriptors"),
        Cmd::GetDebug(),
        Cmd::Init("Side"),
        Cmd::FdFree(),
        Cmd::Write("Side", 4, "side"),
        Cmd::Write("Main", 1, "debug after")}, kFrozen);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    // init, writen, fdfill, write, getdebug, init, write, write
    QCOMPARE(r.results.size(), 8);
    QVERIFY2(r.results[2] > 0, "no descriptor was taken");
    r.results.removeAt(2);
    QCOMPARE(r.results, (QList<int>{1, 101, 1, 1, 1, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("读取文件Debug.ini失败！")), 1);
    QCOMPARE(r.count(strIni), 1);
    QVERIFY(FromIniReader(r, strIni));

    const QString strMain = app.logDir() + kDay + QStringLiteral("Main_09点15分02秒_Log_frist.log");
    const QByteArray main = ReadAll(strMain);
    QVERIFY(main.contains(kStamp + QStringLiteral(" ~调试：debug while out of descriptors\n").toUtf8()));
    QVERIFY(main.endsWith(kStamp + QStringLiteral(" ~调试：debug after\n").toUtf8()));
    QCOMPARE(ReadAll(app.logDir() + kDay + QStringLiteral("Side_09点15分02秒_Log_frist.log")), kStamp + Op() + "side\n");
#endif
}

// A Debug.ini that is a named pipe is never opened (that would block the
// host until someone writes to the pipe): at load it counts as absent, at a
// re-read the values read last stay; both times with the read-failure
// message and the path.
void TstRollOver::debugIniIsAPipe_data()
{
    QTest::addColumn<bool>("atLoad");
    QTest::addColumn<int>("debug");     // GetDebug at the end
    QTest::newRow("at load") << true << 0;
    QTest::newRow("at a re-read") << false << 1;
}

void TstRollOver::debugIniIsAPipe()
{
    QFETCH(bool, atLoad);
    QFETCH(int, debug);
#ifdef Q_OS_WIN
    QSKIP("makes Debug.ini a named pipe with mkfifo, a POSIX call");
#else
    HostApp app;
    QVERIFY(app.isValid());
    const QString strIni = app.appDir() + QStringLiteral("/Debug.ini");
    const QByteArray ini = QFile::encodeName(strIni);
    QStringList script{Cmd::Init("Main")};
    if (atLoad) {
        QCOMPARE(::mkfifo(ini.constData(), 0666), 0);
    } else {
        app.writeIni("[system]\nDebug=1\n");
        script << Cmd::WriteN(101, "Main", 4, "r{i}") << Cmd::MkFifo(strIni);
    }
    script << Cmd::Write("Main", 1, "dbg") << Cmd::GetDebug();

    HostResult r;
    std::atomic<bool> bDone{false};
    std::thread t([&] {
        r = app.run(script);
        bDone = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!bDone && timer.elapsed() < 30000)
        QThread::msleep(20);
    const bool bHung = !bDone;
    // A host stuck in opening the pipe is let go: a writer that comes and
    // goes gives it an empty file.
    while (!bDone) {
        const int fd = ::open(ini.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        QThread::msleep(100);
    }
    t.join();
    QVERIFY2(!bHung, "the host was blocked on Debug.ini for 30 s");
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results.last(), debug);
    QCOMPARE(r.count(QStringLiteral("读取文件Debug.ini失败！")), 1);
    QCOMPARE(r.count(strIni), 1);
    QVERIFY(FromIniReader(r, strIni));
    if (debug > 0) {
        const QStringList days = QDir(app.logDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(days.size(), 1);
        QVERIFY(ReadAll(app.logDir() + days[0] + QStringLiteral("/Main_Log.log"))
                    .contains(QStringLiteral(" ~调试：dbg\n").toUtf8()));
    }
#endif
}

QTEST_GUILESS_MAIN(TstRollOver)
#include "tst_rollover.moc"
