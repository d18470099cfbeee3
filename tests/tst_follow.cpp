// zqlog-cat --follow on a channel that a live host rolls over again and
// again: a roll-over renames the file being read and begins a new one
// under its name, and the reader may look at the folder at any moment of
// that. Every record is printed exactly once.
#include "hostrun.h"

#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#ifndef ZQLOG_CAT_PATH
#error "ZQLOG_CAT_PATH must name the built reader"
#endif

class TstFollow : public QObject
{
    Q_OBJECT

private slots:
    void everyRecordOnceAcrossRollOvers();
};

// 16000 records of 8 KB, about twelve roll-overs, written while the reader
// looks every 5 ms (many looks fall into a rename). The reader is stopped
// once the host is done and it has printed as many records as were sent,
// and a little later, so that a record printed twice shows. Holding the
// file open must never keep the host from renaming it.
void TstFollow::everyRecordOnceAcrossRollOvers()
{
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir())); // the reader takes Log/ as the root
    const int nRecords = 16000;

    QProcess cat;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    e.remove(QStringLiteral("LC_ALL"));
    cat.setProcessEnvironment(e);
    cat.start(QStringLiteral(ZQLOG_CAT_PATH), {QStringLiteral("--follow"), QStringLiteral("--interval"),
                                              QStringLiteral("5"), app.appDir(), QStringLiteral("Main")});
    QVERIFY(cat.waitForStarted(10000));

    HostResult hr;
    std::atomic<bool> bDone{false};
    // A QThread: QProcess on Windows needs the thread's event dispatcher.
    std::unique_ptr<QThread> host(QThread::create([&] {
        hr = app.run({Cmd::Init("Main"),
                      Cmd::WriteN(nRecords, "Main", 4, QStringLiteral("rec{i}:") + QString(8000, QLatin1Char('x')))});
        bDone = true;
    }));
    host->start();

    // Counts the records in what the reader printed, line by line.
    // The reader prints in the locale codec, as the library writes.
    const QByteArray marker = EncodeLog(QStringLiteral(" √操作：rec"));
    std::vector<int> seen(nRecords, 0);
    long nPrinted = 0, nOther = 0;
    QByteArray pending;
    auto take = [&] {
        pending += cat.readAllStandardOutput();
        int nFrom = 0, nEnd;
        while ((nEnd = pending.indexOf('\n', nFrom)) >= 0) {
            const QByteArray line = pending.mid(nFrom, nEnd - nFrom);
            nFrom = nEnd + 1;
            const int nAt = line.indexOf(marker);
            bool bOk = false;
            const int n = nAt < 0 ? -1 : line.mid(nAt + marker.size(), 8).split(':')[0].toInt(&bOk);
            if (bOk && n >= 0 && n < nRecords) {
                ++seen[size_t(n)];
                ++nPrinted;
            } else {
                ++nOther;
            }
        }
        pending.remove(0, nFrom);
    };
    QElapsedTimer timer;
    timer.start();
    while (!bDone && timer.elapsed() < 300000) {
        cat.waitForReadyRead(20);
        take();
    }
    host->wait();
    timer.restart();
    while (nPrinted < nRecords && timer.elapsed() < 60000) {
        cat.waitForReadyRead(20);
        take();
    }
    timer.restart();
    while (timer.elapsed() < 500) {
        cat.waitForReadyRead(20);
        take();
    }
    cat.kill();
    cat.waitForFinished(5000);
    take();

    QVERIFY2(!hr.crashed && hr.exitCode == 0, hr.stdErr.constData());
    QCOMPARE(hr.results, (QList<int>{1, nRecords}));
    QStringList files = ListTree(app.logDir());
    files.erase(std::remove_if(files.begin(), files.end(), [](const QString &f) { return f.endsWith(QLatin1Char('/')); }),
                files.end());
    long nLost = 0, nDoubled = 0;
    CountSeen(seen, &nLost, &nDoubled);
    // A reader that kept the host from renaming the file it reads (Windows
    // refuses that unless every handle allows deletion) shows here.
    int nRolled = 0, nRefused = 0;
    for (const QString &t : hr.texts()) {
        nRolled += t.startsWith(QStringLiteral("清空文件："));
        nRefused += t.startsWith(QStringLiteral("备份失败："));
    }
    qInfo("%d files, %d roll-overs, %d refused; %ld records printed, %ld missing, %ld printed more than once, "
          "%ld other lines",
          int(files.size()), nRolled, nRefused, nPrinted, nLost, nDoubled, nOther);
    QVERIFY2(files.size() >= 10, qPrintable(files.join(QLatin1Char(' '))));
    QCOMPARE(nRefused, 0);
    QCOMPARE(nOther, 0L);
    QCOMPARE(nDoubled, 0L);
    QCOMPARE(nLost, 0L);
}

QTEST_GUILESS_MAIN(TstFollow)
#include "tst_follow.moc"
