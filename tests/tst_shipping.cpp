// Shipping the records to a central syslog-ng with the configurations in
// contrib/shipping: a sender instance runs zqlog-cat --follow --all-channels
// --json --state as its program() source and sends over TCP to a receiver
// instance on localhost, which writes one JSON line a record. A host writes
// across roll-overs and midnight, the sender is restarted in the middle,
// and every record must arrive, parsed; only the few that syslog-ng had
// read just before its stop may arrive twice.
#include "hostrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
    QByteArray output() { return m_proc.readAll(); }

private:
    QString m_strExe;
    QString m_strBase;
    QProcess m_proc;
};

// How many lines a growing file has, read on from where the last call stopped.
class LineCounter
{
public:
    long count(const QString &strPath)
    {
        QFile f(strPath);
        if (f.open(QIODevice::ReadOnly) && f.seek(m_nPos)) {
            const QByteArray ba = f.readAll();
            m_nPos += ba.size();
            m_nLines += ba.count('\n');
        }
        return m_nLines;
    }

private:
    qint64 m_nPos = 0;
    long m_nLines = 0;
};

bool ZqlogCatRunning(const QString &strState)
{
    // /proc: whether a zqlog-cat with this state file is still alive.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        const QByteArray cmd = ReadAll(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmd.contains("zqlog-cat") && cmd.contains(strState.toUtf8()))
            return true;
    }
    return false;
}

} // namespace

class TstShipping : public QObject
{
    Q_OBJECT

private slots:
    void everyRecordOnceThroughSyslogNg();
};

// 200000 records of about 400 bytes in ten batches of different types
// (several roll-overs of the 10 MiB files), the host's clock starting ten
// seconds before midnight (Asia/Shanghai, so the offset shows); the sender
// is stopped and started again once the receiver holds 60000 records.
void TstShipping::everyRecordOnceThroughSyslogNg()
{
    const QString strExe = QStandardPaths::findExecutable(QStringLiteral("syslog-ng"))
                               .isEmpty()
                           ? QStandardPaths::findExecutable(QStringLiteral("syslog-ng"),
                                                            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                             QStringLiteral("/usr/local/sbin")})
                           : QStandardPaths::findExecutable(QStringLiteral("syslog-ng"));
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

    // Batch b: type kTypes[b], texts "b<b> r<i> " + UTF-8 + padding.
    const int nBatches = 10, nPerBatch = 20000;
    const int kTypes[nBatches] = {4, 6, 2, 5, 0, 1, 4, 3, 6, 4};
    const QString strTail = QStringLiteral(" 中文·ü ") + QString(360, QLatin1Char('x'));
    QStringList script{QStringLiteral("init\tMain"), QStringLiteral("init\tAux")};
    for (int b = 0; b < nBatches; ++b) {
        // Most into Main (it rolls over), one batch into a second channel.
        const QString strChannel = b == 3 ? QStringLiteral("Aux") : QStringLiteral("Main");
        script << QStringLiteral("writen\t%1\t%2\t%3\tb%4 r{i}%5")
                      .arg(nPerBatch).arg(strChannel).arg(kTypes[b]).arg(b).arg(ScriptField(strTail));
        script << QStringLiteral("sleep\t1300");
    }
    HostResult hr;
    std::atomic<bool> bHostDone{false};
    std::unique_ptr<QThread> host(QThread::create([&] {
        hr = app.run(script, QStringLiteral("@2026-12-23 23:59:50"), {}, env);
        bHostDone = true;
    }));
    host->start();

    const long nTotal = long(nBatches) * nPerBatch;
    const QString strOut = W + QStringLiteral("/out/") + QSysInfo::machineHostName() + QStringLiteral("/zqlog.jsonl");
    LineCounter counter;
    QElapsedTimer t;
    t.start();
    bool bRestarted = false;
    // Seconds on a quiet machine; a loaded one (CI running other tests) may
    // take many times that. Given up (and the records counted) after 240 s,
    // within Qt Test's five minutes a test function, or a minute after the
    // host is done without a record more.
    long nLast = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (t.elapsed() < 240000 && !(bHostDone && quiet.elapsed() > 60000)) {
        const long n = counter.count(strOut);
        if (n != nLast) {
            nLast = n;
            quiet.restart();
        }
        if (!bRestarted && n >= 60000) {
            // A service restart: syslog-ng stops its program() source
            // (zqlog-cat saves where syslog-ng stopped reading) and starts
            // it again from there.
            QVERIFY(sender.stop());
            QElapsedTimer t2;
            t2.start();
            while (ZqlogCatRunning(strState) && t2.elapsed() < 10000)
                QThread::msleep(20);
            QVERIFY2(!ZqlogCatRunning(strState), "zqlog-cat still runs after its syslog-ng stopped");
            QVERIFY2(sender.start(&strWhy), qPrintable(strWhy));
            bRestarted = true;
            qInfo("sender restarted after %ld records had arrived, %.1f s in", n, t.elapsed() / 1000.0);
        }
        if (bHostDone && n >= nTotal)
            break;
        QThread::msleep(100);
    }
    host->wait();
    // A record sent twice would come late: a little more time for it.
    QThread::msleep(1500);
    counter.count(strOut);
    QVERIFY(sender.stop());
    QVERIFY(receiver.stop());
    qInfo("shipped in %.1f s", t.elapsed() / 1000.0);

    QVERIFY2(!hr.crashed && hr.exitCode == 0, hr.stdErr.constData());
    QList<int> expectedResults{1, 1};
    for (int b = 0; b < nBatches; ++b)
        expectedResults << nPerBatch;
    QCOMPARE(hr.results, expectedResults);
    int nRolled = 0;
    for (const QString &s : hr.texts())
        nRolled += s.startsWith(QStringLiteral("清空文件："));
    QVERIFY(bRestarted);

    // Every line one record: parsed time, type and text.
    std::vector<int> seen(size_t(nTotal), 0);
    long nBad = 0, nDay1 = 0, nDay2 = 0;
    const QRegularExpression reId(QStringLiteral("^b(\\d+) r(\\d+) "));
    const QRegularExpression reIso(QStringLiteral("^2026-12-2[34]T\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+08:00$"));
    const QByteArray all = ReadAll(strOut);
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString strText = o.value(QStringLiteral("text")).toString();
        const QRegularExpressionMatch m = reId.match(strText);
        const int b = m.hasMatch() ? m.captured(1).toInt() : -1;
        const int i = m.hasMatch() ? m.captured(2).toInt() : -1;
        if (b < 0 || b >= nBatches || i < 0 || i >= nPerBatch) {
            if (nBad++ < 3)
                qWarning("not a record of the host: %s", line.left(200).constData());
            continue;
        }
        ++seen[size_t(b * nPerBatch + i)];
        const int nType = kTypes[b] == 3 ? 0 : kTypes[b];
        const QString strTime = o.value(QStringLiteral("time")).toString();
        const bool bOk = strText == QStringLiteral("b%1 r%2").arg(b).arg(i) + strTail
                         && o.value(QStringLiteral("type")).toInt(-1) == nType
                         && o.value(QStringLiteral("type_name")).isString()
                         && o.value(QStringLiteral("channel")).toString() == (b == 3 ? QStringLiteral("Aux") : QStringLiteral("Main"))
                         && reIso.match(strTime).hasMatch()
                         && o.value(QStringLiteral("stamp")).toString().startsWith(strTime.left(10));
        if (!bOk && nBad++ < 3)
            qWarning("record not parsed as written: %s", line.left(300).constData());
        nDay1 += strTime.startsWith(QStringLiteral("2026-12-23"));
        nDay2 += strTime.startsWith(QStringLiteral("2026-12-24"));
    }
    long nLost = 0, nDoubled = 0;
    CountSeen(seen, &nLost, &nDoubled);
    qInfo("%d roll-overs; %ld records on 2026-12-23, %ld on 2026-12-24; %ld lost, %ld doubled, %ld bad",
          nRolled, nDay1, nDay2, nLost, nDoubled, nBad);
    QVERIFY2(!QFile::exists(W + QStringLiteral("/out/") + QSysInfo::machineHostName() + QStringLiteral("/other.log")),
             "the receiver got lines that are not records");
    QVERIFY2(nRolled >= 4, qPrintable(ListTree(app.logDir()).join(QLatin1Char(' '))));
    QVERIFY(nDay1 > 0 && nDay2 > 0);
    QCOMPARE(nBad, 0L);
    QCOMPARE(nLost, 0L);
    // The sender's cursor stays 4096 bytes behind what syslog-ng has read
    // (--hold-back): after the one restart at most the records of those
    // bytes come twice, each line of zqlog-cat's JSON being over 500 bytes.
    QVERIFY2(nDoubled <= 4096 / 500 + 1, qPrintable(QStringLiteral("%1 records doubled").arg(nDoubled)));
}

QTEST_GUILESS_MAIN(TstShipping)
#include "tst_shipping.moc"
