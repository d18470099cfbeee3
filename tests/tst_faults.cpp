// Faults from outside: a full disk, a device that takes no data, folders and
// files removed or replaced while the host runs, backup names taken, a file
// that cannot be removed. Each gives its result code and a message naming
// the path, never a crash, and keeps every line already written.
#include "stresscheck.h"

#include <QtTest>

#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/mount.h>
#include <unistd.h>
#endif

#if !defined(Q_OS_WIN) && !defined(ZQL_FAULTSHIM_PATH)
#error "ZQL_FAULTSHIM_PATH must name the built fault shim"
#endif

namespace {

// Windows keeps the name of a deleted file until its last handle is closed
// (the classic semantics, which Wine has; only NTFS on recent Windows drops
// it at once): a folder with a file the host holds open cannot be removed.
const char kOpenFileFolderReason[] =
    "a folder that holds a file the host has open cannot be removed (Windows' classic delete semantics)";

// Every line of a file begins with a time stamp: no half line anywhere.
bool WholeLines(const QByteArray &data)
{
    if (!data.isEmpty() && !data.endsWith('\n'))
        return false;
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} "));
    for (const QByteArray &line : data.split('\n'))
        if (!line.isEmpty() && !stamp.match(DecodeLog(line)).hasMatch())
            return false;
    return true;
}

bool RemoveTree(const QString &strPath)
{
    return QDir(strPath).removeRecursively();
}



// How a test takes the open day file away from the host.
enum class Gone {
    Deleted, // its only name removed
    Moved,   // renamed to a side name
    Linked   // a second name made, then the day file's name removed
};

// A second name for a file (the two names are one file).
bool HardLink(const QString &strFrom, const QString &strTo)
{
#ifdef Q_OS_WIN
    return ::CreateHardLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(strTo).utf16()),
                             reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(strFrom).utf16()),
                             nullptr) != 0;
#else
    return ::link(QFile::encodeName(strFrom).constData(), QFile::encodeName(strTo).constData()) == 0;
#endif
}

// Takes strPath away as gone says; Moved and Linked leave its content under
// strSide.
bool TakeAway(Gone gone, const QString &strPath, const QString &strSide)
{
    switch (gone) {
    case Gone::Deleted:
        return QFile::remove(strPath);
    case Gone::Moved:
        return QFile::rename(strPath, strSide);
    case Gone::Linked:
        return HardLink(strPath, strSide) && QFile::remove(strPath);
    }
    return false;
}

// Removing one name of a file that a process holds open leaves that name in
// place, delete-pending, until the last handle is closed (Windows' classic
// delete semantics, which Wine has): the host goes on in the same file, and
// the test's next second name would be made for that same file again.
const char kLinkedNameReason[] =
    "a name removed from a file another process holds open stays until its last handle closes "
    "(Windows' classic delete semantics)";

} // namespace

class TstFaults : public QObject
{
    Q_OBJECT

private slots:
    void fullDisk();
    void devFullDirectLog();
    void plainFileInPlaceOfDayFolder();
    void exitWhileThreadsWrite();
    void dayFolderReplacedByFile();
    void dayFolderMovedAway();
    void logFolderRemovedWhileRunning();
    void backupNameTaken_data();
    void backupNameTaken();
    void fileNotRemovableAtRollOver_data();
    void fileNotRemovableAtRollOver();
    void openFileDeleted_data();
    void openFileDeleted();
    void openFileGoneAfterALook_data();
    void openFileGoneAfterALook();
    void openFileDeletedBetweenLooks();
    void openFileGoneDuringBurst_data();
    void openFileGoneDuringBurst();
    void recordBehindCutLine_data();
    void recordBehindCutLine();
};

// A small tmpfs holds the application folder; a filler takes the last free
// byte while the host runs. Writes then fail with 0 and "写入失败：", leave
// no half line, and the first write after space is freed lands again.
void TstFaults::fullDisk()
{
#ifdef Q_OS_WIN
    QSKIP("mounts a small tmpfs, a Linux file system");
#else
    QTemporaryDir mnt(QDir::tempPath() + QStringLiteral("/zqlmnt-XXXXXX"));
    QVERIFY(mnt.isValid());
    const QByteArray point = QFile::encodeName(mnt.path());
    if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=4m") != 0)
        QSKIP("cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN): no full-disk test");
    struct Unmount {
        QByteArray p;
        ~Unmount() { ::umount2(p.constData(), MNT_DETACH); }
    } unmount{point};

    // The application folder (and the host copy) on the small file system.
    const HostApp app = HostApp::inFolder(mnt.path());
    QVERIFY(app.isValid());
    QVERIFY(app.appDir().startsWith(mnt.path()));

    const QString strLog = app.logDir() + kDay + QStringLiteral("Main_Log.log");
    const QString strErr = app.logDir() + QStringLiteral("Main_Error.log");
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    const QString strFiller = app.appDir() + QStringLiteral("/filler");
    // Larger than a page: no record fits into what a file has left in its last block.
    const QString big = QString(5000, QLatin1Char('b'));

    Steps steps;
    QStringList script{Cmd::Init("Main"),
                       Cmd::Write("Main", 4, "before0"),
                       Cmd::Write("Main", 2, "before1"),
                       Cmd::FileLog(strDirect, "direct0"),
                       steps.touch(0), steps.wait(0)};
    for (int i = 0; i < 4; ++i)
        script << Cmd::Write("Main", 4, big + QString::number(i));
    script << Cmd::Write("Main", 2, big + QStringLiteral("err"))
           << Cmd::FileLog(strDirect, big)
           << steps.touch(1) << steps.wait(1)
           << Cmd::Write("Main", 4, "after")
           << Cmd::Write("Main", 2, "after-err");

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
    QVERIFY(logAfter.contains(EncodeLog(QStringLiteral(" √操作：after\n"))));
    QVERIFY(logAfter.endsWith(EncodeLog(QStringLiteral(" ×错误：after-err\n"))));
    const QByteArray errAfter = ReadAll(strErr);
    QVERIFY(errAfter.startsWith(errBefore));
    QVERIFY(WholeLines(errAfter));
    QVERIFY(errAfter.endsWith(EncodeLog(QStringLiteral(" ×错误：after-err\n"))));
    QCOMPARE(ReadAll(strDirect), directBefore);
    QVERIFY(directBefore.endsWith("  direct0\n"));
#endif
}

// /dev/full opens but takes no byte: the direct file log answers 0 with
// "写入失败：" and the path.
void TstFaults::devFullDirectLog()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this system");
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::FileLog("/dev/full", "lost"),
                                  Cmd::FileLog("/dev/full", "lost again")});
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{0, 0}));
    QCOMPARE(r.count(QStringLiteral("日志文件：/dev/full")), 2);
    QCOMPARE(r.count(QStringLiteral("写入失败：/dev/full")), 2);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：/dev/full")), 0);
}

// A host that exits while its threads write, the library still loaded (as
// one returning from main does). On Linux the threads run on while the
// process tears its objects down; on Windows the system stops them where
// they stand first. Either way the exit neither hangs nor crashes, and
// every line in every file is whole: a record, the separator of the next
// run, or the direct file log's line.
void TstFaults::exitWhileThreadsWrite()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    for (int nRun = 0; nRun < 6; ++nRun) {
        QElapsedTimer timer;
        timer.start();
        const HostResult r = app.run({Cmd::Init("Main"), Cmd::ExitWriting(4, "Main", 4, "from a thread", 200, strDirect)});
        QVERIFY2(timer.elapsed() < 60000, "the host hung at its exit");
        QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
        QVERIFY2(r.events.contains(QStringLiteral("# exiting")), qPrintable(r.events.join(QLatin1Char('|')).left(2000)));
    }
    const QByteArray record = EncodeLog(QStringLiteral(" √操作：from a thread"));
    const QByteArray direct = EncodeLog(QStringLiteral("  from a thread"));
    QStringList files;
    for (const QString &strRel : ListTree(app.logDir()))
        if (!strRel.endsWith(QLatin1Char('/')))
            files << app.logDir() + strRel;
    QVERIFY(!files.isEmpty());
    files << strDirect;
    int nRecords = 0, nDirect = 0;
    for (const QString &strFile : files) {
        const QByteArray data = ReadAll(strFile);
        QVERIFY2(data.endsWith('\n'), qPrintable(strFile));
        for (const QByteArray &line : data.chopped(1).split('\n')) {
            QVERIFY2(IsStamp(line), line.left(200).toHex(' ').constData());
            const QByteArray rest = line.mid(23);
            QVERIFY2(rest == record || rest == kSeparator || rest == direct, line.left(200).toHex(' ').constData());
            nRecords += rest == record;
            nDirect += rest == direct;
        }
    }
    QVERIFY(nRecords > 0);
    QVERIFY(nDirect > 0);
}

// A plain file where the day folder goes counts as the folder: nothing is
// made and nothing reported for the folder, the record fails at the open
// with the file's path, and the planted file stays as it was.
void TstFaults::plainFileInPlaceOfDayFolder()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strDayDir = app.logDir() + strDay;
    QVERIFY(QDir().mkpath(app.logDir()));
    QVERIFY(WriteAll(strDayDir.chopped(1), "not a folder\n"));
    const QString strLog = strDayDir + QStringLiteral("Main_Log.log");
    const HostResult r = app.run({Cmd::Init("Main"), Cmd::Echo("write"), Cmd::Write("Main", 4, "a")}, Frozen());
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 0}));
    const int nWrite = r.events.indexOf(QStringLiteral("# write"));
    QVERIFY(nWrite >= 0);
    QCOMPARE(r.events.mid(nWrite), (QStringList{QStringLiteral("# write"),
                                                QStringLiteral("D 日志路径：") + strLog,
                                                QStringLiteral("D 文件打开失败：") + strLog,
                                                QStringLiteral("= 0")}));
    QCOMPARE(ReadAll(strDayDir.chopped(1)), QByteArray("not a folder\n"));
}

// The day folder deleted and a plain file put in its place while the host
// holds the day file open: the next record notices, cannot open the path and
// answers 0; error records still reach the error log; once the file is gone
// again the day folder is made anew and records land.
void TstFaults::dayFolderReplacedByFile()
{
#ifdef Q_OS_WIN
    QSKIP(kOpenFileFolderReason);
#endif
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strDayDir = app.logDir() + strDay.left(10);
    const QString strLog = strDayDir + QStringLiteral("/Main_Log.log");
    bool bReplaced = false;
    Steps steps;
    const HostResult r = steps.run(app, {
        Cmd::Init("Main"),
        Cmd::Write("Main", 4, "r0"),
        steps.touch(0), steps.wait(0),
        Cmd::Write("Main", 4, "r1"),
        Cmd::Write("Main", 2, "r2"),
        steps.touch(1), steps.wait(1),
        Cmd::Write("Main", 4, "r3"),
    }, {
        [&] { bReplaced = RemoveTree(strDayDir) && WriteAll(strDayDir, "not a folder\n"); },
        [&] { QFile::remove(strDayDir); },
    }, Frozen());
    QCOMPARE(steps.done(), 2);
    SAME_DAY(strDay);
    QVERIFY2(bReplaced, "the day folder could not be removed while the host held its file open");
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 0, 0, 1}));
    QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strLog), 1);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + strLog), 2);
    QCOMPARE(Texts(app.logDir() + QStringLiteral("Main_Error.log")),
             QStringList{QStringLiteral(" ×错误：r2")});
    // A fresh open after a failed one begins with the separator line.
    const QStringList recs = Texts(strLog);
    QCOMPARE(recs.size(), 2);
    QCOMPARE(recs[1], QStringLiteral(" √操作：r3"));
    QVERIFY(recs[0].startsWith(QStringLiteral(" ====")));
}

// The day folder moved away while the host holds its file open (an
// archiver taking today's folder): what was written stays in the moved
// folder; the next record makes the day folder again and lands there.
void TstFaults::dayFolderMovedAway()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strDayDir = app.logDir() + strDay.left(10);
    const QString strLog = strDayDir + QStringLiteral("/Main_Log.log");
    const QString strMoved = app.logDir() + QStringLiteral("archived");
    bool bMoved = false;
    Steps steps;
    const HostResult r = steps.run(app, {
        Cmd::Init("Main"),
        Cmd::Write("Main", 4, "r0"),
        steps.touch(0), steps.wait(0),
        Cmd::Write("Main", 4, "r1"),
        Cmd::Write("Main", 4, "r2"),
    }, {
        [&] { bMoved = QDir().rename(strDayDir, strMoved); },
    }, Running());
    QCOMPARE(steps.done(), 1);
    SAME_DAY(strDay);
#ifdef Q_OS_WIN
    if (!bMoved)
        QSKIP("the system refused to move a folder that holds a file the host has open");
#endif
    QVERIFY2(bMoved, "the day folder could not be moved while the host held its file open");
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + strLog), 0);
    QStringList moved = Texts(strMoved + QStringLiteral("/Main_Log.log"));
    QStringList recs = Texts(strLog);
    moved.removeAll(kSeparatorText);
    recs.removeAll(kSeparatorText);
    QCOMPARE(moved, QStringList{QStringLiteral(" √操作：r0")});
    QCOMPARE(recs, (QStringList{QStringLiteral(" √操作：r1"), QStringLiteral(" √操作：r2")}));
}

// The whole Log folder removed while the host runs: records answer 0 with
// messages naming the paths and are not written anywhere else; once the
// operator puts the folder back, records land again. (On this frozen clock
// no second passes, so the library does not make the folder again itself
// meanwhile, as it does a second later on a running clock: tst_logroot.)
void TstFaults::logFolderRemovedWhileRunning()
{
#ifdef Q_OS_WIN
    QSKIP(kOpenFileFolderReason);
#endif
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strDayDir = app.logDir() + strDay;
    const QString strLog = strDayDir + QStringLiteral("Main_Log.log");
    const QString strErr = app.logDir() + QStringLiteral("Main_Error.log");
    bool bRemoved = false;
    Steps steps;
    const HostResult r = steps.run(app, {
        Cmd::Init("Main"),
        Cmd::Write("Main", 2, "r0"),
        steps.touch(0), steps.wait(0),
        Cmd::Write("Main", 4, "r1"),
        Cmd::Write("Main", 2, "r2"),
        Cmd::Write("Main", 4, "r3"),
        steps.touch(1), steps.wait(1),
        Cmd::Write("Main", 4, "r4"),
        Cmd::Write("Main", 2, "r5"),
    }, {
        [&] { bRemoved = RemoveTree(app.logDir()); },
        [&] { QDir().mkdir(app.logDir()); },
    }, Frozen());
    QCOMPARE(steps.done(), 2);
    SAME_DAY(strDay);
    QVERIFY2(bRemoved, "the Log folder could not be removed while the host held its files open");
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 0, 0, 0, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strLog), 1);
    QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strErr), 1);
    QVERIFY(r.count(QStringLiteral("文件夹创建失败：") + strDayDir) >= 3);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + strLog), 3);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + strErr), 1);
    // Nothing was written outside the log tree meanwhile.
    QCOMPARE(ListTree(app.appDir()),
             (QStringList{QStringLiteral("Log/"), QStringLiteral("Log/") + strDay,
                          QStringLiteral("Log/") + strDay + QStringLiteral("Main_Log.log"),
                          QStringLiteral("Log/Main_Error.log"),
                          QFileInfo(app.hostPath()).fileName()}));
    const QStringList recs = Texts(strLog);
    QCOMPARE(recs.size(), 3);
    QCOMPARE(recs.mid(1), (QStringList{QStringLiteral(" √操作：r4"), QStringLiteral(" ×错误：r5")}));
    QCOMPARE(Texts(strErr), QStringList{QStringLiteral(" ×错误：r5")});
}

// A roll-over whose backup name is taken (an earlier roll-over in the same
// clock second, or for the error log one on another day) takes "_2", "_3":
// the file under the taken name is not touched and the full content is kept
// whole under the numbered name. In the names "@" stands for the day folder
// and "%T" for the clock time of the roll-over.
void TstFaults::backupNameTaken_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("full");      // relative to Log/
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    const QString strDay = QStringLiteral("@Main_%T_Log");
    QTest::newRow("operation log, _2") << 4 << QStringLiteral("@Main_Log.log")
        << QStringList{strDay + QStringLiteral(".log")} << strDay + QStringLiteral("_2.log");
    QTest::newRow("operation log, _3") << 4 << QStringLiteral("@Main_Log.log")
        << QStringList{strDay + QStringLiteral(".log"), strDay + QStringLiteral("_2.log")}
        << strDay + QStringLiteral("_3.log");
    const QString strErr = QStringLiteral("Main_Error_%T");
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
    const QString strDay = Today();
    QVERIFY(QDir().mkpath(app.logDir() + strDay));
    const auto name = [&](QString strName, const QString &strTime) {
        return app.logDir() + strName.replace(QLatin1Char('@'), strDay).replace(QStringLiteral("%T"), strTime);
    };
    const QString strFull = name(full, QString());
    QVERIFY(MakeFileOfSize(strFull, 10485760));
    // The roll-over's clock second: the frozen one, or any of the next half
    // minute on the wall clock (all of them taken).
    QStringList times{QStringLiteral("09点15分02秒")};
    if (!HaveFakeTime()) {
        times.clear();
        const QDateTime now = HostNow();
        for (int n = -1; n <= 30; ++n)
            times << now.addSecs(n).toString(QStringLiteral("hh点mm分ss秒"));
    }
    for (const QString &t : taken)
        for (const QString &strTime : qAsConst(times))
            QVERIFY(WriteAll(name(t, strTime), "taken " + name(t, strTime).toUtf8() + "\n"));

    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", type, "r1"),
                                  Cmd::Write("Main", type, "r2")},
                                 Frozen());
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("清空文件：") + strFull), 1);
    QCOMPARE(r.count(QStringLiteral("备份失败：") + strFull), 0);
    for (const QString &t : taken)
        for (const QString &strTime : qAsConst(times))
            QCOMPARE(ReadAll(name(t, strTime)), "taken " + name(t, strTime).toUtf8() + "\n");
    QStringList baks;
    for (const QString &strTime : qAsConst(times))
        if (QFileInfo::exists(name(expected, strTime)))
            baks << name(expected, strTime);
    QCOMPARE(baks.size(), 1);
    const QByteArray bak = ReadAll(baks[0]);
    QCOMPARE(bak.size() > 10485760, true);
    QVERIFY(WholeLines(bak.mid(10485760)));
    QCOMPARE(Texts(baks[0]).last(),
             type == 2 ? QStringLiteral(" ×错误：r1") : QStringLiteral(" √操作：r1"));
    QCOMPARE(Texts(strFull), QStringList{type == 2 ? QStringLiteral(" ×错误：r2")
                                                     : QStringLiteral(" √操作：r2")});
}

// A full day file that another program keeps from being renamed or removed
// (Linux: a shim refuses rename, unlink and truncate; Windows: a handle
// without delete sharing, and one with a mapped view). Records keep going
// into it, the first failed roll-over says "备份失败：" with the path once,
// later attempts wait a growing pause, nothing is ever copied or emptied,
// and no record is lost or kept twice.
void TstFaults::fileNotRemovableAtRollOver_data()
{
    QTest::addColumn<int>("hold"); // 0 the Linux shim, 1 a handle, 2 a handle and a view
#ifdef Q_OS_WIN
    QTest::newRow("held open without delete sharing") << 1;
    QTest::newRow("held open and mapped") << 2;
#else
    QTest::newRow("rename, removal and truncation refused") << 0;
#endif
}

void TstFaults::fileNotRemovableAtRollOver()
{
    QFETCH(int, hold);
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strDayDir = app.logDir() + strDay;
    QVERIFY(QDir().mkpath(strDayDir));
    const QString strLog = strDayDir + QStringLiteral("Main_Log.log");
    QVERIFY(MakeFileOfSize(strLog, 10485760));
    const QByteArray original = ReadAll(strLog);

    QProcessEnvironment env;
#ifdef Q_OS_WIN
    HeldOpen held(strLog, hold == 2);
    QVERIFY(held.isValid());
#else
    QCOMPARE(hold, 0);
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZQL_FAULTSHIM_PATH));
    env.insert(QStringLiteral("ZQL_DENY_NAME"), QStringLiteral("Main_Log.log"));
#endif
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 4, "r0"),
                                  Cmd::Write("Main", 4, "r1"),
                                  Cmd::Write("Main", 4, "r2"),
                                  Cmd::Sleep(1100),
                                  Cmd::Write("Main", 4, "r3"),
                                  Cmd::Sleep(1100),
                                  Cmd::Write("Main", 4, "r4")},
                                 Running(), QStringList(), env);
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1, 1}));
    // r1 tries and says so; r2 waits; r3 tries again quietly; r4 waits.
    QCOMPARE(r.count(QStringLiteral("备份失败：") + strLog), 1);
    QCOMPARE(r.count(QStringLiteral("清空文件：") + strLog), 0);
    const QStringList files = QDir(strDayDir).entryList(QDir::Files | QDir::Hidden);
    const QStringList all{QStringLiteral(" √操作：r0"), QStringLiteral(" √操作：r1"),
                          QStringLiteral(" √操作：r2"), QStringLiteral(" √操作：r3"),
                          QStringLiteral(" √操作：r4")};

    // The full content is still in place, followed by every record.
    const QByteArray data = ReadAll(strLog);
    QVERIFY(data.startsWith(original));
    QVERIFY(WholeLines(data.mid(original.size())));
    QCOMPARE(Texts(strLog).mid(Texts(strLog).size() - 5), all);
    // No second copy of it anywhere in the day folder.
    QCOMPARE(files, QStringList{QStringLiteral("Main_Log.log")});
}

// A channel's open file deleted by someone else (an operator freeing disk
// space, often with its whole day folder): the next record says
// "文件已被删除：" with the path, opens the path anew (making the day folder
// again), and it and the rest land in the new file. In the file names "%T"
// stands for the time of the channel's first record.
void TstFaults::openFileDeleted_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("init");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("file");   // relative to the day folder, "" for Log/
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("withFolder");   // the day folder goes too
    QTest::newRow("operation log, normal") << QByteArray() << Cmd::InitEx("Main", 0) << 4
        << QStringLiteral("Main_Log.log") << QStringLiteral(" √操作：") << false;
    QTest::newRow("operation log, normal, with its day folder") << QByteArray()
        << Cmd::InitEx("Main", 0) << 4
        << QStringLiteral("Main_Log.log") << QStringLiteral(" √操作：") << true;
    QTest::newRow("operation log, timed") << QByteArray() << Cmd::InitEx("Main", 1) << 6
        << QStringLiteral("Main_%T_Log_frist.log") << QStringLiteral(" +普通：") << false;
    QTest::newRow("operation log, timed, with its day folder") << QByteArray()
        << Cmd::InitEx("Main", 1) << 6
        << QStringLiteral("Main_%T_Log_frist.log") << QStringLiteral(" +普通：") << true;
    QTest::newRow("debug log") << QByteArray("[system]\nDebug=1\nMergeDebugLog=0\n")
        << Cmd::InitEx("Main", 0) << 1
        << QStringLiteral("Main_Debug.log") << QStringLiteral(" ~调试：") << false;
    QTest::newRow("error log") << QByteArray() << Cmd::InitEx("Main", 0) << 2
        << QStringLiteral("/Main_Error.log") << QStringLiteral(" ×错误：") << false;
}

void TstFaults::openFileDeleted()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, init);
    QFETCH(int, type);
    QFETCH(QString, file);
    QFETCH(QString, prefix);
    QFETCH(bool, withFolder);
#ifdef Q_OS_WIN
    if (withFolder)
        QSKIP(kOpenFileFolderReason);
#endif
    HostApp app;
    QVERIFY(app.isValid());
    if (!ini.isEmpty())
        app.writeIni(ini);
    const QString strDay = Today();
    const QString strDir = file.startsWith(QLatin1Char('/')) ? app.logDir() : app.logDir() + strDay;
    QStringList parts = file.mid(file.startsWith(QLatin1Char('/')) ? 1 : 0).split(QStringLiteral("%T"));
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    const QString strPattern = parts.join(kTimeRe);
    QString strPath;
    bool bRemoved = false;
    Steps steps;
    const HostResult r = steps.run(app, {
        init,
        Cmd::Write("Main", type, "r1"),
        steps.touch(0), steps.wait(0),
        Cmd::Write("Main", type, "r2"),
        Cmd::Write("Main", type, "r3"),
    }, {
        [&] {
            const QStringList found = Matching(strDir, strPattern);
            if (found.size() != 1)
                return;
            strPath = strDir + found[0];
            bRemoved = withFolder ? RemoveTree(QFileInfo(strPath).path())
                                  : QFile::remove(strPath);
        },
    }, Frozen());
    QCOMPARE(steps.done(), 1);
    SAME_DAY(strDay);
    QVERIFY2(!strPath.isEmpty(), qPrintable(ListTree(app.logDir()).join(QLatin1Char(' '))));
    QVERIFY2(bRemoved, "the file (or its folder) could not be removed while the host held it open");
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));
    if (UnderWine())
        QEXPECT_FAIL("", "Wine removes a file that another process holds open only when its last handle "
                         "closes, and never marks it delete-pending, so the host cannot tell", Abort);
    QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strPath), 1);
    QStringList recs = Texts(strPath);
    recs.removeAll(kSeparatorText);
    QCOMPARE(recs, (QStringList{prefix + QStringLiteral("r2"), prefix + QStringLiteral("r3")}));
}

// The day file taken away after the host has looked at it once (its second
// record): the third record comes either within the same clock millisecond
// (a clock that stands still), when the host does not look at the file
// before writing, or in a later one, when it does. Either way no record is
// lost to it. Moved away, or with a second name kept, the file keeps what
// was written into it, so the side name and the day file together hold the
// three records once each, in order. Deleted, the first records may go with
// it (they were in it before the deletion), but the third, written after
// it, is in the new day file; so is the second where the host cannot tell
// that the deletion came after it.
void TstFaults::openFileGoneAfterALook_data()
{
    QTest::addColumn<int>("gone");
    QTest::addColumn<bool>("sameMs");
    QTest::newRow("deleted, same millisecond") << int(Gone::Deleted) << true;
    QTest::newRow("deleted, later millisecond") << int(Gone::Deleted) << false;
    QTest::newRow("moved away, same millisecond") << int(Gone::Moved) << true;
    QTest::newRow("moved away, later millisecond") << int(Gone::Moved) << false;
    QTest::newRow("second name kept, same millisecond") << int(Gone::Linked) << true;
    QTest::newRow("second name kept, later millisecond") << int(Gone::Linked) << false;
}

void TstFaults::openFileGoneAfterALook()
{
    QFETCH(int, gone);
    QFETCH(bool, sameMs);
    if (sameMs && !HaveFakeTime())
        QSKIP(NoFakeTimeReason());
    HostApp app;
    QVERIFY(app.isValid());
    QTemporaryDir side(app.appDir() + QStringLiteral("/side-XXXXXX"));
    QVERIFY(side.isValid());
    const QString strDay = Today();
    const QString strPath = app.logDir() + strDay + QStringLiteral("Main_Log.log");
    const QString strSide = side.path() + QStringLiteral("/taken.log");
    bool bTaken = false;
    Steps steps;
    const HostResult r = steps.run(app, {
        QStringLiteral("initex\tMain\t0"),
        Cmd::Write(QStringLiteral("Main"), 4, QStringLiteral("r1")),
        Cmd::Write(QStringLiteral("Main"), 4, QStringLiteral("r2")),
        steps.touch(0), steps.wait(0),
        // The polling of the handshake takes the running clock past the
        // millisecond of r2.
        Cmd::Write(QStringLiteral("Main"), 4, QStringLiteral("r3")),
    }, {
        [&] { bTaken = TakeAway(Gone(gone), strPath, strSide); },
    }, sameMs ? Frozen() : Running());
    QCOMPARE(steps.done(), 1);
    SAME_DAY(strDay);
    QVERIFY2(bTaken, "the day file could not be taken away while the host held it open");
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));
    const QString sep = kSeparatorText;
    const QString op = QStringLiteral(" √操作：");
    QVERIFY(WholeLines(ReadAll(strPath)));
    QVERIFY(WholeLines(ReadAll(strSide)));
    QStringList recs = Texts(strPath);
    if (Gone(gone) == Gone::Deleted) {
        if (UnderWine())
            QEXPECT_FAIL("", "Wine removes a file that another process holds open only when its last handle "
                             "closes, and never marks it delete-pending, so the host cannot tell", Abort);
        QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strPath), 1);
        const QStringList r3{op + QStringLiteral("r3")};
        const QStringList r23{op + QStringLiteral("r2"), op + QStringLiteral("r3")};
        QVERIFY2(recs == r3 || recs == r23, qPrintable(recs.join(QLatin1Char('|'))));
    } else {
        QStringList all = Texts(strSide) + recs;
        QCOMPARE(all.value(0), sep);
        QCOMPARE(all.mid(1), (QStringList{op + QStringLiteral("r1"), op + QStringLiteral("r2"),
                                          op + QStringLiteral("r3")}));
        QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strPath), 0);
    }
}

// The day file deleted after the host has looked at the open file and
// before it looks at the name (the shim deletes it just then): the name
// leads nowhere, as after a move, but the file is deleted, and it is
// reported so; the next records are in the new day file.
void TstFaults::openFileDeletedBetweenLooks()
{
#ifdef Q_OS_WIN
    QSKIP("the deletion is put between the host's two looks by a preloaded shim, which Windows has no "
          "counterpart of");
#else
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strPath = app.logDir() + strDay + QStringLiteral("Main_Log.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZQL_FAULTSHIM_PATH));
    env.insert(QStringLiteral("ZQL_VANISH_NAME"), QStringLiteral("Main_Log.log"));
    // The pause takes r2 into a later millisecond, so that the host looks.
    const HostResult r = app.run({Cmd::InitEx("Main", 0), Cmd::Write("Main", 4, "r1"), Cmd::Sleep(20),
                                  Cmd::Write("Main", 4, "r2"), Cmd::Write("Main", 4, "r3")},
                                 Running(), QStringList(), env);
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));
    QCOMPARE(r.count(QStringLiteral("文件已被删除：") + strPath), 1);
    QVERIFY(WholeLines(ReadAll(strPath)));
    QStringList recs = Texts(strPath);
    recs.removeAll(kSeparatorText);
    // r1 went with the deleted file, unless its times could not tell that
    // the deletion came after it.
    const QString op = QStringLiteral(" √操作：");
    const QStringList r23{op + QStringLiteral("r2"), op + QStringLiteral("r3")};
    QVERIFY2(recs == r23 || recs == QStringList{op + QStringLiteral("r1")} + r23,
             qPrintable(recs.join(QLatin1Char('|'))));
#endif
}

// A host writing from two threads while the test takes its day file away
// four times, each time once the new file has taken 64 KiB of records.
// Moved away or with a second name kept, every taken file stays readable:
// the side files and the last day file hold every record exactly once, in
// each thread's order, in whole lines. Deleted, the test keeps the file
// open to read it afterwards: a record that is in no remaining file must
// be in a deleted one, written there before the deletion (the file's size
// right after the deletion tells); the last day file holds no record twice.
void TstFaults::openFileGoneDuringBurst_data()
{
    QTest::addColumn<int>("gone");
    QTest::newRow("moved away") << int(Gone::Moved);
    QTest::newRow("second name kept") << int(Gone::Linked);
    QTest::newRow("deleted") << int(Gone::Deleted);
}

void TstFaults::openFileGoneDuringBurst()
{
    QFETCH(int, gone);
#ifdef Q_OS_WIN
    if (Gone(gone) == Gone::Linked)
        QSKIP(kLinkedNameReason);
    if (Gone(gone) == Gone::Deleted)
        QSKIP("a file the test holds open to read it afterwards keeps its name when deleted, until the test "
              "closes it (Windows' classic delete semantics): no new file could be begun under it");
#endif
    HostApp app;
    QVERIFY(app.isValid());
    QTemporaryDir side(app.appDir() + QStringLiteral("/side-XXXXXX"));
    QVERIFY(side.isValid());
    // Under Wine a record costs far more; four takes of 64 KiB need some
    // 2,000 records, so fewer do there (a fixed count: the stress host's
    // guard deadline is well past what a loaded machine needs).
    const int nWriters = 2, nRecords = UnderWine() ? 8000 : 25000, nSize = 100, nTakes = 4;
    const QString strReady = app.appDir() + QStringLiteral("/ready");
    const QString strGo = app.appDir() + QStringLiteral("/go");
    // Paced where sleeping is fine-grained, so that the burst outlasts the
    // takes; under Wine writing is slow enough.
    QProcess *proc = StartStress(app, {QStringLiteral("--channels"), QStringLiteral("Main:0"),
                                       QStringLiteral("--writers"), QString::number(nWriters),
                                       QStringLiteral("--records"), QString::number(nRecords),
                                       QStringLiteral("--size"), QString::number(nSize),
                                       QStringLiteral("--pause-us"), UnderWine() ? QStringLiteral("0")
                                                                                 : QStringLiteral("20"),
                                       QStringLiteral("--ready"), strReady, QStringLiteral("--go"), strGo});
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(strReady) && timer.elapsed() < 60000)
        QThread::msleep(2);
    const QString strDay = HostNow().toString(QStringLiteral("yyyy-MM-dd/"));
    const QString strPath = app.logDir() + strDay + QStringLiteral("Main_Log.log");
    WriteAll(strGo, QByteArray());

    QStringList sides, failures;
    std::vector<std::unique_ptr<QFile>> held; // the deleted files, still open
    QList<qint64> sizesAtDeletion;
    for (int n = 0; n < nTakes && failures.isEmpty(); ++n) {
        timer.restart();
        while (QFileInfo(strPath).size() < 64 * 1024 && timer.elapsed() < 30000)
            QThread::msleep(1);
        if (QFileInfo(strPath).size() < 64 * 1024) {
            failures << QStringLiteral("take %1: the day file never reached 64 KiB").arg(n);
            break;
        }
        sides << side.path() + QStringLiteral("/taken%1.log").arg(n);
        if (Gone(gone) == Gone::Deleted) {
            held.emplace_back(new QFile(strPath));
            if (!held.back()->open(QIODevice::ReadOnly))
                failures << QStringLiteral("take %1: cannot open the day file").arg(n);
        }
        if (!TakeAway(Gone(gone), strPath, sides.last()))
            failures << QStringLiteral("take %1: cannot take the day file away").arg(n);
        if (Gone(gone) == Gone::Deleted)
            sizesAtDeletion << held.back()->size();
    }
    // The burst went on after the last take.
    timer.restart();
    while (!QFileInfo::exists(strPath) && timer.elapsed() < 30000)
        QThread::msleep(1);
    const bool bWentOn = QFileInfo::exists(strPath);
    const StressResult res = Finish(proc);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    QVERIFY2(bWentOn, "the host wrote nothing after the last take");
    QVERIFY2(res.exitCode == 0 && !res.crashed, qPrintable(res.describe()));
    QCOMPARE(res.writerSent, (QList<long>{nRecords, nRecords}));
    QCOMPARE(res.writerFailed, (QList<long>{0, 0}));
    QCOMPARE(ListTree(app.logDir()), (QStringList{strDay, strDay + QStringLiteral("Main_Log.log")}));

    auto fileOf = [](const QString &strFile) {
        LogFile f;
        f.path = strFile;
        f.channel = QStringLiteral("Main");
        return f;
    };
    CheckOptions o;
    o.nSize = nSize;
    QStringList faults;
    if (Gone(gone) != Gone::Deleted) {
        QList<LogFile> files;
        for (const QString &strSide : qAsConst(sides))
            files << fileOf(strSide);
        files << fileOf(strPath);
        Tally t;
        CheckFiles(files, "Main", o, t); // in order across the files too
        faults = t.faults;
        const Completeness c = CheckComplete(t, "A", res.writerSent, [](int, long) { return true; }, faults);
        qInfo("%s; %ld lines, %ld torn", qPrintable(c.describe()), t.nLines, t.nTorn);
        QVERIFY2(c.isComplete() && t.nTorn == 0 && faults.isEmpty(),
                 qPrintable(c.describe() + QLatin1Char('\n') + faults.join(QLatin1Char('\n'))));
        return;
    }

    // Each deleted file in two parts: what was in it when the deletion was
    // done (up to the end of the line that its size then fell in) and what
    // came after.
    QList<LogFile> before, after;
    for (size_t i = 0; i < held.size(); ++i) {
        held[i]->seek(0);
        const QByteArray data = held[i]->readAll();
        const int nCut = data.indexOf('\n', int(qMax<qint64>(sizesAtDeletion[int(i)], 1) - 1)) + 1;
        const QString strBefore = side.path() + QStringLiteral("/before%1.log").arg(i);
        const QString strAfter = side.path() + QStringLiteral("/after%1.log").arg(i);
        QVERIFY(WriteAll(strBefore, nCut > 0 ? data.left(nCut) : data));
        QVERIFY(WriteAll(strAfter, nCut > 0 ? data.mid(nCut) : QByteArray()));
        before << fileOf(strBefore);
        after << fileOf(strAfter);
    }
    o.bOrderAcrossFiles = false;
    Tally tLeft, tBefore, tAfter;
    CheckFiles({fileOf(strPath)}, "Main", o, tLeft);
    CheckFiles(before, "Main", o, tBefore);
    CheckFiles(after, "Main", o, tAfter);
    faults = tLeft.faults + tBefore.faults + tAfter.faults;
    auto count = [](const Tally &t, int th, long k) {
        auto it = t.seen.find("A");
        if (it == t.seen.end() || size_t(th) >= it->second.size() || size_t(k) >= it->second[size_t(th)].size())
            return 0;
        return int(it->second[size_t(th)][size_t(k)]);
    };
    long nLost = 0, nTwice = 0, nWithDeleted = 0, nAfter = 0;
    for (int th = 0; th < nWriters; ++th) {
        for (long k = 0; k < nRecords; ++k) {
            const int nLeft = count(tLeft, th, k);
            nAfter += count(tAfter, th, k);
            if (nLeft > 1) {
                ++nTwice;
                if (faults.size() < 20)
                    faults << QStringLiteral("thread %1 seq %2 twice in the day file").arg(th).arg(k);
            } else if (nLeft == 0 && count(tBefore, th, k) == 0) {
                ++nLost;
                if (faults.size() < 20)
                    faults << QStringLiteral("thread %1 seq %2 lost (%3 times in a deleted file after its "
                                             "deletion)").arg(th).arg(k).arg(count(tAfter, th, k));
            } else if (nLeft == 0) {
                ++nWithDeleted;
            }
        }
    }
    qInfo("%ld records lost, %ld twice in the day file, %ld gone with a deleted file they were in before its "
          "deletion, %ld written into a deleted file after its deletion; deletions reported %ld",
          nLost, nTwice, nWithDeleted, nAfter, res.messages.value(QStringLiteral("文件已被删除：")));
    QVERIFY2(nLost == 0 && nTwice == 0 && tLeft.nTorn + tBefore.nTorn + tAfter.nTorn == 0 && faults.isEmpty(),
             qPrintable(faults.join(QLatin1Char('\n'))));
    QCOMPARE(res.messages.value(QStringLiteral("文件已被删除：")), long(nTakes));
}

// Another writer killed in the middle of its line just before one of ours
// (the shim puts the unfinished line there between the host's look and its
// write): the record lands at the end of that line, and is written again
// on a line of its own. Alone on the file, the host finds out at its next
// look (r3, a millisecond later or more); once it has seen another writer
// there, each write checks at once (no r3).
void TstFaults::recordBehindCutLine_data()
{
    QTest::addColumn<bool>("otherWriter");
    QTest::newRow("alone: at the next look") << false;
    QTest::newRow("after another writer: at once") << true;
}

void TstFaults::recordBehindCutLine()
{
    QFETCH(bool, otherWriter);
#ifdef Q_OS_WIN
    QSKIP("the unfinished line is put between the host's look and its write by a preloaded shim, which "
          "Windows has no counterpart of");
#else
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = Today();
    const QString strPath = app.logDir() + strDay + QStringLiteral("Main_Log.log");
    const QByteArray whole = "2021-03-05 09:15:01:500  sibling, whole\n";
    const QByteArray cut = "2021-03-05 09:15:01:600  sibling, cut sh";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZQL_FAULTSHIM_PATH));
    env.insert(QStringLiteral("ZQL_CUT_BEFORE"), QStringLiteral("r2"));
    env.insert(QStringLiteral("ZQL_CUT_TEXT"), QString::fromLatin1(cut));
    // The pauses take each record into a later millisecond, so that the
    // host looks before it.
    QStringList script{Cmd::InitEx("Main", 0), Cmd::Write("Main", 4, "r1")};
    if (otherWriter)
        script << Cmd::AppendFile(strPath, whole);
    script << Cmd::Sleep(20) << Cmd::Write("Main", 4, "r2");
    if (!otherWriter)
        script << Cmd::Sleep(20) << Cmd::Write("Main", 4, "r3");
    const HostResult r = app.run(script, Running(), QStringList(), env);
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, QVector<int>(otherWriter ? 3 : 4, 1).toList()); // InitEx and the records
    QCOMPARE(r.count(QStringLiteral("写入失败：")), 0);
    const QList<QByteArray> lines = ReadAll(strPath).split('\n');
    QStringList shown;
    for (const QByteArray &line : lines)
        shown << (IsStamp(line) ? DecodeLog(line.mid(23)) : QStringLiteral("?") + DecodeLog(line));
    const QString op = QStringLiteral(" √操作：");
    QStringList expected{kSeparatorText, op + QStringLiteral("r1")};
    if (otherWriter)
        expected << QStringLiteral("  sibling, whole");
    expected << QStringLiteral("  sibling, cut sh") + QString::fromLatin1(lines.value(expected.size()).mid(cut.size(), 23))
                    + op + QStringLiteral("r2")
             << op + QStringLiteral("r2");
    if (!otherWriter)
        expected << op + QStringLiteral("r3");
    expected << QStringLiteral("?");
    QCOMPARE(shown, expected);
#endif
}

QTEST_GUILESS_MAIN(TstFaults)
#include "tst_faults.moc"
