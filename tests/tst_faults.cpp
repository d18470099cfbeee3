// Faults from outside: a full disk, a device that takes no data, folders and
// files removed or replaced while the host runs, backup names taken, a file
// that cannot be removed. Each gives its result code and a message naming
// the path, never a crash, and keeps every line already written.
#include "hostrun.h"

#include <QtTest>

#include <functional>
#include <thread>

#include <sys/mount.h>

#ifndef ZQL_FAULTSHIM_PATH
#error "ZQL_FAULTSHIM_PATH must name the built fault shim"
#endif

namespace {

const QString kFrozen = QStringLiteral("2021-03-05 09:15:02");  // a clock that stands still
const QString kRunning = QStringLiteral("@2021-03-05 09:15:02"); // one that runs on
const QString kDay = QStringLiteral("2021-03-05/");

// Runs the host on a thread of its own. The script signals step n with
// Touch(n) and waits with Wait(n); meanwhile the test runs steps[n].
class Steps
{
public:
    Steps() : m_dir(QDir::tempPath() + QStringLiteral("/zqlsig-XXXXXX")) {}
    QString touch(int n) const { return QStringLiteral("touch\t") + ready(n); }
    QString wait(int n) const { return QStringLiteral("waitfile\t") + go(n); }

    HostResult run(const HostApp &app, const QStringList &script,
                   const QList<std::function<void()>> &steps,
                   const QString &fakeTime = QString(),
                   const QProcessEnvironment &env = QProcessEnvironment())
    {
        HostResult r;
        std::thread t([&] { r = app.run(script, fakeTime, QStringList(), env); });
        m_nDone = 0;
        for (int n = 0; n < steps.size(); ++n) {
            QElapsedTimer timer;
            timer.start();
            while (!QFile::exists(ready(n)) && timer.elapsed() < 60000)
                QThread::msleep(10);
            if (!QFile::exists(ready(n)))
                break;
            steps[n]();
            ++m_nDone;
            WriteAll(go(n), QByteArray());
        }
        t.join();
        return r;
    }
    int done() const { return m_nDone; }

private:
    QString ready(int n) const { return m_dir.path() + QStringLiteral("/ready%1").arg(n); }
    QString go(int n) const { return m_dir.path() + QStringLiteral("/go%1").arg(n); }
    QTemporaryDir m_dir;
    int m_nDone = 0;
};

QString Write(const QString &name, int type, const QString &text)
{
    return ScriptLine({QStringLiteral("write"), name, QString::number(type), ScriptField(text)});
}

// The record lines of a file (those after the 23-character time stamp).
QStringList Records(const QString &strPath)
{
    QStringList out;
    for (const QByteArray &line : ReadAll(strPath).split('\n'))
        if (!line.isEmpty())
            out << QString::fromUtf8(line.mid(23));
    return out;
}

// Every line of a file begins with a time stamp: no half line anywhere.
bool WholeLines(const QByteArray &data)
{
    if (!data.isEmpty() && !data.endsWith('\n'))
        return false;
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} "));
    for (const QByteArray &line : data.split('\n'))
        if (!line.isEmpty() && !stamp.match(QString::fromUtf8(line)).hasMatch())
            return false;
    return true;
}

bool RemoveTree(const QString &strPath)
{
    return QDir(strPath).removeRecursively();
}

} // namespace

class TstFaults : public QObject
{
    Q_OBJECT

private slots:
    void fullDisk();
    void devFullDirectLog();
    void dayFolderReplacedByFile();
    void logFolderRemovedWhileRunning();
    void backupNameTaken_data();
    void backupNameTaken();
    void fileNotRemovableAtRollOver();
    void openFileDeleted_data();
    void openFileDeleted();
};

// A small tmpfs holds the application folder; a filler takes the last free
// byte while the host runs. Writes then fail with 0 and "写入失败：", leave
// no half line, and the first write after space is freed lands again.
void TstFaults::fullDisk()
{
    QTemporaryDir mnt(QDir::tempPath() + QStringLiteral("/zqlmnt-XXXXXX"));
    QVERIFY(mnt.isValid());
    const QByteArray point = QFile::encodeName(mnt.path());
    if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP("cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN): no full-disk test");
    struct Unmount {
        QByteArray p;
        ~Unmount() { ::umount2(p.constData(), MNT_DETACH); }
    } unmount{point};

    // The application folder (and the host copy) on the small file system.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", point);
    HostApp app;
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    QVERIFY(app.isValid());
    QVERIFY(app.appDir().startsWith(mnt.path()));

    const QString strLog = app.logDir() + kDay + QStringLiteral("Main_Log.log");
    const QString strErr = app.logDir() + QStringLiteral("Main_Error.log");
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    const QString strFiller = app.appDir() + QStringLiteral("/filler");
    // Larger than a page: no record fits into what a file has left in its last block.
    const QString big = QString(5000, QLatin1Char('b'));

    Steps steps;
    QStringList script{QStringLiteral("init\tMain"),
                       Write(QStringLiteral("Main"), 4, QStringLiteral("before0")),
                       Write(QStringLiteral("Main"), 2, QStringLiteral("before1")),
                       QStringLiteral("filelog\t") + strDirect + QStringLiteral("\tdirect0"),
                       steps.touch(0), steps.wait(0)};
    for (int i = 0; i < 4; ++i)
        script << Write(QStringLiteral("Main"), 4, big + QString::number(i));
    script << Write(QStringLiteral("Main"), 2, big + QStringLiteral("err"))
           << QStringLiteral("filelog\t") + strDirect + QLatin1Char('\t') + big
           << steps.touch(1) << steps.wait(1)
           << Write(QStringLiteral("Main"), 4, QStringLiteral("after"))
           << Write(QStringLiteral("Main"), 2, QStringLiteral("after-err"));

    QByteArray logBefore, errBefore, directBefore;
    const HostResult r = steps.run(app, script, {
        [&] {
            logBefore = ReadAll(strLog);
            errBefore = ReadAll(strErr);
            directBefore = ReadAll(strDirect);
            // Take every free block.
            QFile f(strFiller);
            if (f.open(QIODevice::WriteOnly)) {
                const QByteArray chunk(4096, 'f');
                while (f.write(chunk) > 0 && f.flush()) {}
                const QByteArray one(1, 'f');
                while (f.write(one) > 0 && f.flush()) {}
            }
        },
        [&] { QFile::remove(strFiller); },
    }, kFrozen);

    QCOMPARE(steps.done(), 2);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("写入失败：") + strLog), 5);
    QCOMPARE(r.count(QStringLiteral("写入失败：") + strErr), 1);
    QCOMPARE(r.count(QStringLiteral("写入失败：") + strDirect), 1);

    // Nothing written before is lost, no half line is left, and the records
    // after the disk had room again are there.
    const QByteArray logAfter = ReadAll(strLog);
    QVERIFY(logAfter.startsWith(logBefore));
    QVERIFY(WholeLines(logAfter));
    QVERIFY(logAfter.contains(" √操作：after\n"));
    QVERIFY(logAfter.endsWith(" ×错误：after-err\n"));
    const QByteArray errAfter = ReadAll(strErr);
    QVERIFY(errAfter.startsWith(errBefore));
    QVERIFY(WholeLines(errAfter));
    QVERIFY(errAfter.endsWith(" ×错误：after-err\n"));
    QCOMPARE(ReadAll(strDirect), directBefore);
    QVERIFY(directBefore.endsWith("  direct0\n"));
}

// /dev/full opens but takes no byte: the direct file log answers 0 with
// "写入失败：" and the path.
void TstFaults::devFullDirectLog()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this system");
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({QStringLiteral("filelog\t/dev/full\tlost"),
                                  QStringLiteral("filelog\t/dev/full\tlost again")});
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{0, 0}));
    QCOMPARE(r.count(QStringLiteral("日志文件：/dev/full")), 2);
    QCOMPARE(r.count(QStringLiteral("写入失败：/dev/full")), 2);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：/dev/full")), 0);
}

// The day folder deleted and a plain file put in its place while the host
// holds the day file open: the next record notices, cannot open the path and
// answers 0; error records still reach the error log; once the file is gone
// again the day folder is made anew and records land.
void TstFaults::dayFolderReplacedByFile()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDayDir = app.logDir() + QStringLiteral("2021-03-05");
    const QString strLog = strDayDir + QStringLiteral("/Main_Log.log");
    Steps steps;
    const HostResult r = steps.run(app, {
        QStringLiteral("init\tMain"),
        Write(QStringLiteral("Main"), 4, QStringLiteral("r0")),
        steps.touch(0), steps.wait(0),
        Write(QStringLiteral("Main"), 4, QStringLiteral("r1")),
        Write(QStringLiteral("Main"), 2, QStringLiteral("r2")),
        steps.touch(1), steps.wait(1),
        Write(QStringLiteral("Main"), 4, QStringLiteral("r3")),
    }, {
        [&] { RemoveTree(strDayDir); WriteAll(strDayDir, "not a folder\n"); },
        [&] { QFile::remove(strDayDir); },
    }, kFrozen);
    QCOMPARE(steps.done(), 2);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 0, 0, 1}));
    QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strLog), 1);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + strLog), 2);
    QCOMPARE(Records(app.logDir() + QStringLiteral("Main_Error.log")),
             QStringList{QStringLiteral(" ×错误：r2")});
    // A fresh open after a failed one begins with the separator line.
    const QStringList recs = Records(strLog);
    QCOMPARE(recs.size(), 2);
    QCOMPARE(recs[1], QStringLiteral(" √操作：r3"));
    QVERIFY(recs[0].startsWith(QStringLiteral(" ====")));
}

// The whole Log folder removed while the host runs: records answer 0 with
// messages naming the paths and are not written anywhere else; once the
// operator puts the folder back, records land again.
void TstFaults::logFolderRemovedWhileRunning()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDayDir = app.logDir() + kDay;
    const QString strLog = strDayDir + QStringLiteral("Main_Log.log");
    const QString strErr = app.logDir() + QStringLiteral("Main_Error.log");
    Steps steps;
    const HostResult r = steps.run(app, {
        QStringLiteral("init\tMain"),
        Write(QStringLiteral("Main"), 2, QStringLiteral("r0")),
        steps.touch(0), steps.wait(0),
        Write(QStringLiteral("Main"), 4, QStringLiteral("r1")),
        Write(QStringLiteral("Main"), 2, QStringLiteral("r2")),
        Write(QStringLiteral("Main"), 4, QStringLiteral("r3")),
        steps.touch(1), steps.wait(1),
        Write(QStringLiteral("Main"), 4, QStringLiteral("r4")),
        Write(QStringLiteral("Main"), 2, QStringLiteral("r5")),
    }, {
        [&] { RemoveTree(app.logDir()); },
        [&] { QDir().mkdir(app.logDir()); },
    }, kFrozen);
    QCOMPARE(steps.done(), 2);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 0, 0, 0, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strLog), 1);
    QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strErr), 1);
    QVERIFY(r.count(QStringLiteral("文件夹创建失败：") + strDayDir) >= 3);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + strLog), 3);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + strErr), 1);
    // Nothing was written outside the log tree meanwhile.
    QCOMPARE(ListTree(app.appDir()),
             (QStringList{QStringLiteral("Log/"), QStringLiteral("Log/2021-03-05/"),
                          QStringLiteral("Log/2021-03-05/Main_Log.log"),
                          QStringLiteral("Log/Main_Error.log"),
                          QFileInfo(app.hostPath()).fileName()}));
    const QStringList recs = Records(strLog);
    QCOMPARE(recs.size(), 3);
    QCOMPARE(recs.mid(1), (QStringList{QStringLiteral(" √操作：r4"), QStringLiteral(" ×错误：r5")}));
    QCOMPARE(Records(strErr), QStringList{QStringLiteral(" ×错误：r5")});
}

// A roll-over whose backup name is taken (an earlier roll-over in the same
// clock second, or for the error log one on another day) takes "_2", "_3":
// the file under the taken name is not touched and the full content is kept
// whole under the numbered name.
void TstFaults::backupNameTaken_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("full");      // relative to Log/
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    const QString strDay = QStringLiteral("2021-03-05/Main_09点15分02秒_Log");
    QTest::newRow("operation log, _2") << 4 << kDay + QStringLiteral("Main_Log.log")
        << QStringList{strDay + QStringLiteral(".log")} << strDay + QStringLiteral("_2.log");
    QTest::newRow("operation log, _3") << 4 << kDay + QStringLiteral("Main_Log.log")
        << QStringList{strDay + QStringLiteral(".log"), strDay + QStringLiteral("_2.log")}
        << strDay + QStringLiteral("_3.log");
    const QString strErr = QStringLiteral("Main_Error_09点15分02秒");
    QTest::newRow("error log, _2") << 2 << QStringLiteral("Main_Error.log")
        << QStringList{strErr + QStringLiteral(".log")} << strErr + QStringLiteral("_2.log");
}

void TstFaults::backupNameTaken()
{
    QFETCH(int, type);
    QFETCH(QString, full);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir() + kDay));
    const QString strFull = app.logDir() + full;
    QVERIFY(MakeFileOfSize(strFull, 10485760));
    for (const QString &t : taken)
        QVERIFY(WriteAll(app.logDir() + t, "taken " + t.toUtf8() + "\n"));

    const HostResult r = app.run({QStringLiteral("init\tMain"),
                                  Write(QStringLiteral("Main"), type, QStringLiteral("r1")),
                                  Write(QStringLiteral("Main"), type, QStringLiteral("r2"))},
                                 kFrozen);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("清空文件：") + strFull), 1);
    QCOMPARE(r.count(QStringLiteral("备份失败：") + strFull), 0);
    for (const QString &t : taken)
        QCOMPARE(ReadAll(app.logDir() + t), "taken " + t.toUtf8() + "\n");
    const QByteArray bak = ReadAll(app.logDir() + expected);
    QCOMPARE(bak.size() > 10485760, true);
    QVERIFY(WholeLines(bak.mid(10485760)));
    QCOMPARE(Records(app.logDir() + expected).last(),
             type == 2 ? QStringLiteral(" ×错误：r1") : QStringLiteral(" √操作：r1"));
    QCOMPARE(Records(strFull), QStringList{type == 2 ? QStringLiteral(" ×错误：r2")
                                                     : QStringLiteral(" √操作：r2")});
}

// A full day file that can be neither renamed, removed nor emptied (held by
// another program). Records keep going into it, the first failed roll-over
// says "备份失败：" with the path once, later attempts wait a growing pause,
// nothing is ever copied, and no record is lost or kept twice.
void TstFaults::fileNotRemovableAtRollOver()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDayDir = app.logDir() + kDay;
    QVERIFY(QDir().mkpath(strDayDir));
    const QString strLog = strDayDir + QStringLiteral("Main_Log.log");
    QVERIFY(MakeFileOfSize(strLog, 10485760));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZQL_FAULTSHIM_PATH));
    env.insert(QStringLiteral("ZQL_DENY_NAME"), QStringLiteral("Main_Log.log"));
    const HostResult r = app.run({QStringLiteral("init\tMain"),
                                  Write(QStringLiteral("Main"), 4, QStringLiteral("r0")),
                                  Write(QStringLiteral("Main"), 4, QStringLiteral("r1")),
                                  Write(QStringLiteral("Main"), 4, QStringLiteral("r2")),
                                  QStringLiteral("sleep\t1100"),
                                  Write(QStringLiteral("Main"), 4, QStringLiteral("r3")),
                                  QStringLiteral("sleep\t1100"),
                                  Write(QStringLiteral("Main"), 4, QStringLiteral("r4"))},
                                 kRunning, QStringList(), env);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1, 1}));
    // r1 tries and says so; r2 waits; r3 tries again quietly; r4 waits.
    QCOMPARE(r.count(QStringLiteral("备份失败：") + strLog), 1);
    QCOMPARE(r.count(QStringLiteral("清空文件：") + strLog), 0);

    // The full content is still in place, followed by every record.
    const QByteArray data = ReadAll(strLog);
    QCOMPARE(data.size() > 10485760, true);
    QCOMPARE(Records(strLog).mid(Records(strLog).size() - 5),
             (QStringList{QStringLiteral(" √操作：r0"), QStringLiteral(" √操作：r1"),
                          QStringLiteral(" √操作：r2"), QStringLiteral(" √操作：r3"),
                          QStringLiteral(" √操作：r4")}));
    // No second copy of it anywhere in the day folder.
    const QStringList files = QDir(strDayDir).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files, QStringList{QStringLiteral("Main_Log.log")});
}

// A channel's open file deleted by someone else (an operator freeing disk
// space, often with its whole day folder): the next record says
// "文件已被删除：" with the path, opens the path anew (making the day folder
// again), and it and the rest land in the new file.
void TstFaults::openFileDeleted_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("init");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("file");   // relative to Log/
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("withFolder");   // the day folder goes too
    QTest::newRow("operation log, normal") << QByteArray() << QStringLiteral("initex\tMain\t0") << 4
        << kDay + QStringLiteral("Main_Log.log") << QStringLiteral(" √操作：") << false;
    QTest::newRow("operation log, normal, with its day folder") << QByteArray()
        << QStringLiteral("initex\tMain\t0") << 4
        << kDay + QStringLiteral("Main_Log.log") << QStringLiteral(" √操作：") << true;
    QTest::newRow("operation log, timed") << QByteArray() << QStringLiteral("initex\tMain\t1") << 6
        << kDay + QStringLiteral("Main_09点15分02秒_Log_frist.log") << QStringLiteral(" +普通：") << false;
    QTest::newRow("operation log, timed, with its day folder") << QByteArray()
        << QStringLiteral("initex\tMain\t1") << 6
        << kDay + QStringLiteral("Main_09点15分02秒_Log_frist.log") << QStringLiteral(" +普通：") << true;
    QTest::newRow("debug log") << QByteArray("[system]\nDebug=1\nMergeDebugLog=0\n")
        << QStringLiteral("initex\tMain\t0") << 1
        << kDay + QStringLiteral("Main_Debug.log") << QStringLiteral(" ~调试：") << false;
    QTest::newRow("error log") << QByteArray() << QStringLiteral("initex\tMain\t0") << 2
        << QStringLiteral("Main_Error.log") << QStringLiteral(" ×错误：") << false;
}

void TstFaults::openFileDeleted()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, init);
    QFETCH(int, type);
    QFETCH(QString, file);
    QFETCH(QString, prefix);
    QFETCH(bool, withFolder);
    HostApp app;
    QVERIFY(app.isValid());
    if (!ini.isEmpty())
        app.writeIni(ini);
    const QString strPath = app.logDir() + file;
    bool bRemoved = false;
    Steps steps;
    const HostResult r = steps.run(app, {
        init,
        Write(QStringLiteral("Main"), type, QStringLiteral("r1")),
        steps.touch(0), steps.wait(0),
        Write(QStringLiteral("Main"), type, QStringLiteral("r2")),
        Write(QStringLiteral("Main"), type, QStringLiteral("r3")),
    }, {
        [&] {
            bRemoved = withFolder ? RemoveTree(QFileInfo(strPath).path())
                                  : QFile::remove(strPath);
        },
    }, kFrozen);
    QCOMPARE(steps.done(), 1);
    QVERIFY(bRemoved);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strPath), 1);
    QStringList recs = Records(strPath);
    recs.removeAll(QStringLiteral(" ") + QString(88, QLatin1Char('=')));
    QCOMPARE(recs, (QStringList{prefix + QStringLiteral("r2"), prefix + QStringLiteral("r3")}));
}

QTEST_GUILESS_MAIN(TstFaults)
#include "tst_faults.moc"
