// Shipping the records to a central syslog-ng with the configurations in
// contrib/shipping: a sender instance runs zqlog-cat --follow --all-channels
// --json --state as its program() source and sends over TCP to a receiver
// instance on localhost, which writes one JSON line a record (a long record
// in parts). Two host processes write two channels across roll-overs and a
// midnight while the pipeline is hit by every stop an installation meets;
// every record must arrive whole, and only the few records of a stop's
// last moments may arrive twice.
#include "hostrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#ifndef ZQLOG_CAT_PATH
#error "ZQLOG_CAT_PATH must name the built reader"
#endif
#ifndef ZQL_SHIPPING_DIR
#error "ZQL_SHIPPING_DIR must name contrib/shipping"
#endif

namespace {

// A TCP port free on localhost just now.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    int nPort = -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        nPort = ntohs(a.sin_port);
    ::close(fd);
    return nPort;
}

// A shipped configuration with its @define lines set for this run.
bool WriteConfig(const QString &strFrom, const QString &strTo, const QMap<QString, QString> &defines)
{
    QString strConf = QString::fromUtf8(ReadAll(strFrom));
    for (auto it = defines.cbegin(); it != defines.cend(); ++it) {
        const QRegularExpression re(QStringLiteral("^@define ") + it.key() + QStringLiteral(" .*$"),
                                    QRegularExpression::MultilineOption);
        if (!strConf.contains(re))
            return false;
        strConf.replace(re, QStringLiteral("@define ") + it.key() + QStringLiteral(" \"") + it.value() + QLatin1Char('"'));
    }
    return WriteAll(strTo, strConf.toUtf8());
}

// One syslog-ng instance of its own: configuration, persist file, control
// socket and pid file in the test's folder, in the foreground.
class SyslogNg
{
public:
    SyslogNg(const QString &strExe, const QString &strDir, const QString &strName,
             const QProcessEnvironment &env)
        : m_strExe(strExe), m_strBase(strDir + QLatin1Char('/') + strName)
    {
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~SyslogNg() { stop(); }
    QString configPath() const { return m_strBase + QStringLiteral(".conf"); }
    // Started and its control socket made (it is up).
    bool start(QString *pstrWhy)
    {
        QFile::remove(m_strBase + QStringLiteral(".ctl"));
        m_proc.start(m_strExe, {QStringLiteral("-F"), QStringLiteral("--no-caps"), QStringLiteral("-f"), configPath(),
                                QStringLiteral("-R"), m_strBase + QStringLiteral(".persist"),
                                QStringLiteral("-c"), m_strBase + QStringLiteral(".ctl"),
                                QStringLiteral("-p"), m_strBase + QStringLiteral(".pid")});
        if (!m_proc.waitForStarted(10000)) {
            *pstrWhy = m_proc.errorString();
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            if (m_proc.state() != QProcess::Running) {
                *pstrWhy = QString::fromLocal8Bit(m_proc.readAll());
                return false;
            }
            if (QFile::exists(m_strBase + QStringLiteral(".ctl")))
                return true;
            m_proc.waitForFinished(50);
        }
        *pstrWhy = QStringLiteral("no control socket after 15 s");
        return false;
    }
    // SIGTERM, as a service stop does.
    bool stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return true;
        m_proc.terminate();
        if (m_proc.waitForFinished(20000))
            return true;
        m_proc.kill();
        m_proc.waitForFinished(5000);
        return false;
    }
    // SIGKILL: what a crash or the OOM killer does.
    void kill()
    {
        m_proc.kill();
        m_proc.waitForFinished(10000);
    }
    // Away and back: neither reading nor closing its connections, as a
    // machine cut off or frozen (SIGSTOP, SIGCONT).
    bool pause(bool bAway) { return ::kill(pid_t(m_proc.processId()), bAway ? SIGSTOP : SIGCONT) == 0; }

private:
    QString m_strExe;
    QString m_strBase;
    QProcess m_proc;
};

// The process id of the zqlog-cat with this state file (0: none runs).
qint64 ZqlogCatPid(const QString &strState)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        const QByteArray cmd = ReadAll(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmd.contains("zqlog-cat") && cmd.contains(strState.toUtf8()))
            return pid.toLongLong();
    }
    return 0;
}

bool WaitNoZqlogCat(const QString &strState)
{
    QElapsedTimer t;
    t.start();
    while (ZqlogCatPid(strState) && t.elapsed() < 15000)
        QThread::msleep(20);
    return ZqlogCatPid(strState) == 0;
}

// The padding of a record's text: UTF-8 beyond ASCII, characters JSON
// escapes, and with bLines a line feed now and then (a record over
// several lines of the file).
QString Pad(int nLen, bool bLines)
{
    static const QString unit = QStringLiteral(" 中文·ü \"q\" \\ \t xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
    QString s;
    s.reserve(nLen + unit.size());
    while (s.size() < nLen) {
        s += unit;
        if (bLines && s.size() % 9000 < unit.size())
            s += QStringLiteral("\nline ") + QString::number(s.size());
    }
    s.truncate(nLen);
    return s;
}

// What each kind of record is, by the letter after "pA "/"pB ": its
// padding's length and whether it spans lines.
struct Kind {
    int nLen;
    bool bLines;
};
Kind KindOf(QChar c)
{
    switch (c.unicode()) {
    case 'k': return {1000, false};       // 1 KB
    case 's': return {70000, false};      // 70 KB
    case 'm': return {1100000, true};     // 1.1 MB
    case 'g': return {3000000, true};     // 3 MB
    default: return {480, false};         // 'L' (the latency run) and 'b'
    }
}

// "pA b3 r17" and the like: the label a record's text begins with.
QString LabelOf(const QString &strText)
{
    int n = 0, i = 0;
    for (; i < strText.size() && n < 3; ++i)
        if (strText[i] == QLatin1Char(' '))
            ++n;
    const QString strHead = strText.left(i - 1);
    // m and g records have no "r" part.
    if (strHead.size() > 3 && (strHead[3] == QLatin1Char('m') || strHead[3] == QLatin1Char('g')))
        return strHead.section(QLatin1Char(' '), 0, 1);
    return strHead;
}

QString Expected(const QString &strLabel)
{
    const Kind k = KindOf(strLabel.size() > 3 ? strLabel[3] : QChar());
    return strLabel + QLatin1Char(' ') + Pad(k.nLen, k.bLines);
}

// One line that arrived.
struct Line {
    int nPart = 0, nParts = 0;
    qint64 nAtMs = 0;
    long nIndex = 0;
};

// A record as the receiver has it so far: its lines by part.
struct Arrived {
    QString strLabel;
    QString strTime, strChannel;
    int nType = -1;
    int nParts = 0;
    std::map<int, QString> texts;    // part -> text (0 for a record in one piece)
    std::map<int, int> counts;       // part -> arrivals
    qint64 nFirstAtMs = 0;
    long nFirstLine = -1;
    bool complete() const { return nParts == 0 ? counts.count(0) > 0 : int(texts.size()) == nParts; }
};

// The receiver's file, read on as it grows.
class Received
{
public:
    explicit Received(const QString &strPath) : m_strPath(strPath) {}
    // Reads what is new; the number of lines so far.
    long poll(qint64 nNowMs)
    {
        QFile f(m_strPath);
        if (!f.open(QIODevice::ReadOnly) || f.size() <= m_nPos || !f.seek(m_nPos))
            return m_nLines;
        const QByteArray data = f.readAll();
        m_nPos += data.size();
        m_pending += data;
        int nFrom = 0, nEnd;
        while ((nEnd = m_pending.indexOf('\n', nFrom)) >= 0) {
            take(m_pending.mid(nFrom, nEnd - nFrom), nNowMs);
            nFrom = nEnd + 1;
        }
        m_pending.remove(0, nFrom);
        return m_nLines;
    }
    long lines() const { return m_nLines; }
    long bad() const { return m_nBad; }
    const std::map<QString, Arrived> &byId() const { return m_byId; }
    // Lines that came again: the index of each second (or later) arrival.
    const std::vector<long> &again() const { return m_again; }
    long complete() const { return m_nComplete; }
    // When each line arrived (ms, this clock), in order.
    const std::vector<qint64> &arrivals() const { return m_arrivals; }

private:
    void take(const QByteArray &line, qint64 nNowMs)
    {
        const long nIndex = m_nLines++;
        m_arrivals.push_back(nNowMs);
        QJsonParseError e;
        const QJsonObject o = QJsonDocument::fromJson(line, &e).object();
        const QString strId = o.value(QStringLiteral("id")).toString();
        const QString strText = o.value(QStringLiteral("text")).toString();
        if (e.error != QJsonParseError::NoError || strId.isEmpty()) {
            if (m_nBad++ < 3)
                qWarning("not a record of zqlog-cat: %s", line.left(200).constData());
            return;
        }
        Arrived &a = m_byId[strId];
        const bool bWasComplete = a.complete();
        const int nPart = o.value(QStringLiteral("part")).toInt();
        if (nPart == 0 || nPart == 1) {
            a.strLabel = LabelOf(strText);
            a.strTime = o.value(QStringLiteral("stamp")).toString();
            a.strChannel = o.value(QStringLiteral("channel")).toString();
            a.nType = o.value(QStringLiteral("type")).toInt(-1);
        }
        if (!a.nFirstAtMs) {
            a.nFirstAtMs = nNowMs;
            a.nFirstLine = nIndex;
        }
        a.nParts = o.value(QStringLiteral("parts")).toInt();
        if (a.counts[nPart]++ > 0)
            m_again.push_back(nIndex);
        a.texts[nPart] = strText;
        if (!bWasComplete && a.complete())
            ++m_nComplete;
    }

    QString m_strPath;
    qint64 m_nPos = 0;
    QByteArray m_pending;
    long m_nLines = 0, m_nBad = 0, m_nComplete = 0;
    std::map<QString, Arrived> m_byId;
    std::vector<long> m_again;
    std::vector<qint64> m_arrivals;
};

// A share of sorted values (0..1).
qint64 Quantile(std::vector<qint64> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[size_t(std::min<double>(double(v.size()) - 1, q * double(v.size())))];
}

} // namespace

class TstShipping : public QObject
{
    Q_OBJECT

private slots:
    void everyRecordThroughStops();
};

// Two host processes write 204,200 records of 500 bytes to 3 MB on two
// channels (both write both), the hosts' clock passing midnight
// (Asia/Shanghai) in the first phase: 40,000 records at 4,000 a second,
// whose delivery time is measured. Then the bulk at full speed, and while
// the sender is behind: zqlog-cat alone killed (SIGKILL), the sender
// restarted as a service is, the sender's syslog-ng killed (SIGKILL), the
// receiver away for 30 s (unreachable: it neither reads nor closes its
// connection; a receiver that stops loses what was on the connection,
// which the syslog protocol does not acknowledge). Every record arrives
// whole; doubles only within each stop's bound.
void TstShipping::everyRecordThroughStops()
{
    QString strExe = QStandardPaths::findExecutable(QStringLiteral("syslog-ng"));
    if (strExe.isEmpty())
        strExe = QStandardPaths::findExecutable(QStringLiteral("syslog-ng"),
                                                {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/local/sbin")});
    if (strExe.isEmpty())
        QSKIP("syslog-ng is not installed (scripts/deps shipping installs syslog-ng-core)");
    if (!HaveFakeTime())
        QSKIP(NoFakeTimeReason());

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString W = work.path();
    QVERIFY(QDir().mkpath(W + QStringLiteral("/buffer")));
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nDebug=1\nMergeDebugLog=0\nLogSaveDay=36500\n");
    QVERIFY(QDir().mkpath(app.logDir()));

    const int nPort = FreePort();
    QVERIFY(nPort > 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Shanghai"));

    SyslogNg receiver(strExe, W, QStringLiteral("receiver"), env);
    SyslogNg sender(strExe, W, QStringLiteral("sender"), env);
    const QString strState = W + QStringLiteral("/zqlog-cat.state");
    QVERIFY(WriteConfig(QStringLiteral(ZQL_SHIPPING_DIR "/zqlog-receiver.conf"), receiver.configPath(),
                        {{QStringLiteral("zql_listen"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("zql_port"), QString::number(nPort)},
                         {QStringLiteral("zql_out"), W + QStringLiteral("/out")}}));
    QVERIFY(WriteConfig(QStringLiteral(ZQL_SHIPPING_DIR "/zqlog-sender.conf"), sender.configPath(),
                        {{QStringLiteral("zql_reader"), QStringLiteral(ZQLOG_CAT_PATH)},
                         {QStringLiteral("zql_app_dir"), app.logDir()},
                         {QStringLiteral("zql_state"), strState},
                         {QStringLiteral("zql_receiver"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("zql_port"), QString::number(nPort)},
                         {QStringLiteral("zql_buffer"), W + QStringLiteral("/buffer")},
                         {QStringLiteral("zql_reconnect"), QStringLiteral("1")}}));
    QString strWhy;
    if (!receiver.start(&strWhy))
        QSKIP(qPrintable(QStringLiteral("syslog-ng cannot be started here: ") + strWhy));
    QVERIFY2(sender.start(&strWhy), qPrintable(strWhy));

    // The hosts' clock: this one's plus a whole number of seconds, midnight
    // (Asia/Shanghai) six seconds from now.
    const qint64 nMidnightMs = QDateTime(QDate(2026, 12, 24), QTime(0, 0), Qt::OffsetFromUTC, 8 * 3600).toMSecsSinceEpoch();
    const qint64 nShiftS = (nMidnightMs - QDateTime::currentMSecsSinceEpoch() - 6000) / 1000;
    const QString strFake = (nShiftS >= 0 ? QStringLiteral("+") : QString()) + QString::number(nShiftS);

    const QString strPhaseB = W + QStringLiteral("/phase-b");
    const int kTypes[8] = {4, 6, 2, 5, 0, 1, 4, 3};
    const int nLatency = 2000, nBatches = 8, nPerBatch = 10000;
    auto bulk = [&](const QString &p, const QString &strOwn, const QString &strOther) {
        QStringList s;
        for (int b = 0; b < nBatches; ++b) {
            s << Cmd::WriteN(nPerBatch, strOwn, kTypes[b], p + QStringLiteral(" b%1 r{i} ").arg(b) + Pad(480, false));
            s << Cmd::WriteN(250, strOther, 4, p + QStringLiteral(" k%1 r{i} ").arg(b) + Pad(1000, false));
            s << Cmd::WriteN(12, strOther, 6, p + QStringLiteral(" s%1 r{i} ").arg(b) + Pad(70000, false));
            if (b == 2 || b == 5)
                s << Cmd::Write(strOwn, 2, p + QStringLiteral(" m%1 ").arg(b) + Pad(1100000, true));
            if (b == 3 || b == 6)
                s << Cmd::Write(strOwn, 4, p + QStringLiteral(" g%1 ").arg(b) + Pad(3000000, true));
        }
        return s;
    };
    QStringList scriptA{Cmd::Init("Main"), Cmd::Init("Aux")};
    for (int k = 0; k < nLatency; ++k) {
        scriptA << Cmd::WriteN(20, "Main", 6, QStringLiteral("pA L%1 r{i} ").arg(k) + Pad(480, false));
        scriptA << Cmd::Sleep(5);
    }
    scriptA << Cmd::Sleep(2000) << Cmd::Touch(strPhaseB);
    scriptA += bulk(QStringLiteral("pA"), QStringLiteral("Main"), QStringLiteral("Aux"));
    QStringList scriptB{Cmd::Init("Main"), Cmd::Init("Aux"),
                        ScriptLine({QStringLiteral("waitfile"), ScriptField(strPhaseB), QStringLiteral("120000")})};
    scriptB += bulk(QStringLiteral("pB"), QStringLiteral("Aux"), QStringLiteral("Main"));
    const long nLatencyRecords = long(nLatency) * 20;
    const long nPerProcess = long(nBatches) * (nPerBatch + 250 + 12) + 4;
    const long nTotal = nLatencyRecords + 2 * nPerProcess;

    HostResult hrA, hrB;
    std::atomic<int> nHostsDone{0};
    std::unique_ptr<QThread> hostA(QThread::create([&] {
        hrA = app.run(scriptA, strFake, {}, env);
        ++nHostsDone;
    }));
    std::unique_ptr<QThread> hostB(QThread::create([&] {
        hrB = app.run(scriptB, strFake, {}, env);
        ++nHostsDone;
    }));
    hostA->start();
    hostB->start();

    const QString strOut = W + QStringLiteral("/out/") + QSysInfo::machineHostName() + QStringLiteral("/zqlog.jsonl");
    Received got(strOut);
    QElapsedTimer t;
    t.start();
    auto now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // The stops, in order, each once the receiver holds as many lines more
    // than it held when the bulk began; when each came, and at which line.
    struct Stop {
        const char *szName;
        long nAfter;
        qint64 nAtMs = 0;
        long nAtLine = -1;
        long nTakenBefore = 0; // lines received in the two seconds before it
    };
    std::vector<Stop> stops = {{"zqlog-cat killed (SIGKILL), syslog-ng starts it again", 15000},
                               {"sender restarted (SIGTERM, started)", 45000},
                               {"sender's syslog-ng killed (SIGKILL), started", 75000},
                               {"receiver away for 30 s (SIGSTOP, SIGCONT)", 105000}};
    size_t nStop = 0;
    long nBulkFrom = -1;
    long nLast = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (t.elapsed() < 240000 && !(nHostsDone == 2 && quiet.elapsed() > 60000)) {
        const long n = got.poll(now());
        if (n != nLast) {
            nLast = n;
            quiet.restart();
        }
        if (nBulkFrom < 0 && QFile::exists(strPhaseB))
            nBulkFrom = n;
        if (nBulkFrom >= 0 && nStop < stops.size() && n >= nBulkFrom + stops[nStop].nAfter) {
            Stop &s = stops[nStop];
            s.nAtMs = now();
            s.nAtLine = n;
            const std::vector<qint64> &at = got.arrivals();
            s.nTakenBefore = long(at.end() - std::lower_bound(at.begin(), at.end(), s.nAtMs - 2000));
            switch (nStop) {
            case 0: {
                const qint64 pid = ZqlogCatPid(strState);
                QVERIFY(pid > 0);
                QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
                // Behind: the tree holds more than has been shipped.
                qint64 nTree = 0;
                for (const QString &f : ListTree(app.logDir()))
                    nTree += QFileInfo(app.logDir() + f).isFile() ? QFileInfo(app.logDir() + f).size() : 0;
                qInfo("zqlog-cat killed with the tree at %.0f MB, of which about %.0f MB had reached the receiver",
                      nTree / 1e6, QFileInfo(strOut).size() / 1.3 / 1e6);
                break;
            }
            case 1:
                QVERIFY(sender.stop());
                QVERIFY2(WaitNoZqlogCat(strState), "zqlog-cat still runs after its syslog-ng stopped");
                QVERIFY2(sender.start(&strWhy), qPrintable(strWhy));
                break;
            case 2:
                sender.kill();
                QVERIFY2(WaitNoZqlogCat(strState), "zqlog-cat still runs after its syslog-ng was killed");
                QVERIFY2(sender.start(&strWhy), qPrintable(strWhy));
                break;
            case 3: {
                QVERIFY(receiver.pause(true));
                QElapsedTimer away;
                away.start();
                while (away.elapsed() < 30000)
                    QThread::msleep(100);
                QVERIFY(receiver.pause(false));
                break;
            }
            }
            qInfo("%s: %ld lines had arrived, %.1f s in", s.szName, n, t.elapsed() / 1000.0);
            ++nStop;
        }
        if (nHostsDone == 2 && got.complete() >= nTotal)
            break;
        QThread::msleep(10);
    }
    hostA->wait();
    hostB->wait();
    // A record sent twice would come late: a little more time for it.
    QThread::msleep(1500);
    got.poll(now());
    QVERIFY(sender.stop());
    QVERIFY(receiver.stop());
    got.poll(now());
    const double dShipped = t.elapsed() / 1000.0;

    QVERIFY2(!hrA.crashed && hrA.exitCode == 0, hrA.stdErr.constData());
    QVERIFY2(!hrB.crashed && hrB.exitCode == 0, hrB.stdErr.constData());
    QCOMPARE(nStop, stops.size());
    int nRolled = 0;
    for (const HostResult *hr : {&hrA, &hrB}) {
        for (int r : hr->results)
            QVERIFY(r != 0);
        for (const QString &s : hr->texts())
            nRolled += s.startsWith(QStringLiteral("清空文件："));
    }

    // Every record whole (its parts joined), as the host wrote it.
    std::map<QString, int> seen;
    std::map<QString, long> lineOf;
    long nWrong = 0, nDay1 = 0, nDay2 = 0, nParted = 0;
    std::vector<qint64> latBefore, latAfter;
    for (const auto &kv : got.byId()) {
        const Arrived &a = kv.second;
        if (!a.complete())
            continue;
        QString strText;
        for (const auto &p : a.texts)
            strText += p.second;
        nParted += a.nParts > 0;
        ++seen[a.strLabel];
        lineOf[a.strLabel] = a.nFirstLine;
        const bool bOk = strText == Expected(a.strLabel) && a.nType >= 0
                         && (a.strChannel == QStringLiteral("Main") || a.strChannel == QStringLiteral("Aux"));
        if (!bOk && nWrong++ < 3)
            qWarning("record %s not as written: %s...", qPrintable(a.strLabel), qPrintable(strText.left(120)));
        nDay1 += a.strTime.startsWith(QStringLiteral("2026-12-23"));
        nDay2 += a.strTime.startsWith(QStringLiteral("2026-12-24"));
        if (a.strLabel.startsWith(QStringLiteral("pA L"))) {
            // Delivery: from the host's clock reading in WriteLog to the
            // receiver's file, in this clock.
            QDateTime stamp = QDateTime::fromString(a.strTime, QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
            stamp.setOffsetFromUtc(8 * 3600);
            const qint64 nFakeMs = stamp.toMSecsSinceEpoch();
            const qint64 nWrittenMs = nFakeMs - nShiftS * 1000;
            (nFakeMs < nMidnightMs ? latBefore : latAfter).push_back(a.nFirstAtMs - nWrittenMs);
            if (nFakeMs >= nMidnightMs + 15000)
                latAfter.pop_back();
        }
    }
    long nLost = 0;
    QString strBefore; // the record written before, to place a loss
    auto expect = [&](const QString &strLabel) {
        if (!seen.count(strLabel) && nLost++ < 5)
            qWarning("lost: %s (the record before it, %s, arrived as line %ld)", qPrintable(strLabel),
                     qPrintable(strBefore), lineOf.count(strBefore) ? lineOf[strBefore] : -1L);
        strBefore = strLabel;
    };
    for (int k = 0; k < nLatency; ++k)
        for (int i = 0; i < 20; ++i)
            expect(QStringLiteral("pA L%1 r%2").arg(k).arg(i));
    for (const QString &p : {QStringLiteral("pA"), QStringLiteral("pB")}) {
        for (int b = 0; b < nBatches; ++b) {
            for (int i = 0; i < nPerBatch; ++i)
                expect(p + QStringLiteral(" b%1 r%2").arg(b).arg(i));
            for (int i = 0; i < 250; ++i)
                expect(p + QStringLiteral(" k%1 r%2").arg(b).arg(i));
            for (int i = 0; i < 12; ++i)
                expect(p + QStringLiteral(" s%1 r%2").arg(b).arg(i));
            if (b == 2 || b == 5)
                expect(p + QStringLiteral(" m%1").arg(b));
            if (b == 3 || b == 6)
                expect(p + QStringLiteral(" g%1").arg(b));
        }
    }

    // Lines that came twice, by the stop after which they came.
    std::vector<long> doubled(stops.size() + 1, 0);
    for (long nIndex : got.again()) {
        size_t k = 0;
        while (k < stops.size() && stops[k].nAtLine >= 0 && stops[k].nAtLine <= nIndex)
            ++k;
        ++doubled[k];
    }
    qInfo("shipped %ld records (%ld in parts) as %ld lines in %.1f s; %d roll-overs; %ld records on 2026-12-23, "
          "%ld on 2026-12-24; %ld lost, %ld lines twice, %ld not as written",
          long(seen.size()), nParted, got.lines(), dShipped, nRolled, nDay1, nDay2, nLost, long(got.again().size()), nWrong);
    qInfo("delivery at 4,000 records/s, WriteLog to the receiver's file: before midnight p50 %lld ms, p99 %lld ms, "
          "max %lld ms (%d records); the 15 s after midnight p50 %lld ms, p99 %lld ms, max %lld ms (%d records)",
          Quantile(latBefore, 0.5), Quantile(latBefore, 0.99), Quantile(latBefore, 1.0), int(latBefore.size()),
          Quantile(latAfter, 0.5), Quantile(latAfter, 0.99), Quantile(latAfter, 1.0), int(latAfter.size()));
    for (size_t k = 0; k < stops.size(); ++k)
        qInfo("after \"%s\": %ld lines twice (%ld lines had arrived in the 2 s before it)", stops[k].szName,
              doubled[k + 1], stops[k].nTakenBefore);
    if (doubled[0])
        qWarning("%ld lines twice before any stop", doubled[0]);

    QVERIFY2(!QFile::exists(W + QStringLiteral("/out/") + QSysInfo::machineHostName() + QStringLiteral("/other.log")),
             "the receiver got lines that are not records");
    QCOMPARE(got.bad(), 0L);
    QVERIFY2(nRolled >= 10, qPrintable(ListTree(app.logDir()).join(QLatin1Char(' '))));
    QVERIFY(nDay1 > 0 && nDay2 > 0);
    QVERIFY(nParted >= 8 * 2 * 2);
    QCOMPARE(nWrong, 0L);
    QCOMPARE(nLost, 0L);
    QCOMPARE(long(seen.size()), nTotal);
    QCOMPARE(doubled[0], 0L);
    // The bounds: zqlog-cat killed repeats at most what it printed in its
    // last second (here: what arrived in the last two, the pipeline's lag
    // allowed for) and the 4096 bytes held back; a stop of syslog-ng the
    // held-back bytes, about eight lines; a killed syslog-ng and a receiver
    // away what syslog-ng itself sends again.
    QVERIFY2(doubled[1] <= stops[0].nTakenBefore + 10, qPrintable(QString::number(doubled[1])));
    QVERIFY2(doubled[2] <= 4096 / 400 + 2, qPrintable(QString::number(doubled[2])));
    QVERIFY2(doubled[3] <= stops[2].nTakenBefore + 10, qPrintable(QString::number(doubled[3])));
}

QTEST_GUILESS_MAIN(TstShipping)
#include "tst_shipping.moc"
