// The retention sweep as a host sees it: which folders under Log survive the
// first registration, the messages it emits, and what it must never touch.
#include "hostrun.h"

#include <QtTest>

class TstSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cutOff_data();
    void cutOff();
    void messageSequence();
    void hiddenFileKeepsFolder();
    void missingLogFolder();
    void onlyFirstRegistration();
    void dailySweep_data();
    void dailySweep();
    void logFolderSurvives();
    void linksNotFollowed();
};

namespace {

bool MakeDirs(const QString &strPath)
{
    return QDir().mkpath(strPath);
}

// The folders directly under strDir, by name.
QStringList SubFolders(const QString &strDir)
{
    return QDir(strDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

QStringList Prefixed(const QString &strLabel, const QStringList &values)
{
    QStringList out;
    for (const QString &v : values)
        out << strLabel + v;
    return out;
}

QStringList WithPrefix(const QStringList &texts, const QString &strLabel)
{
    QStringList out;
    for (const QString &t : texts)
        if (t.startsWith(strLabel))
            out << t;
    return out;
}

const QString kNoon = QStringLiteral(" 12:00:00");

} // namespace

void TstSweep::initTestCase()
{
    if (!HaveFakeTime())
        QSKIP(NoFakeTimeReason());
}

// ini: Debug.ini content, empty for none. planted: folders made under Log
// before the run; files: files made directly in Log. kept: the folders under
// Log afterwards.
void TstSweep::cutOff_data()
{
    QTest::addColumn<QString>("today");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("cutOff");
    QTest::addColumn<QStringList>("planted");
    QTest::addColumn<QStringList>("kept");

    // Names that are no day folders but sort before any cut-off, and the
    // ones that sort after it; none of them may go.
    const QStringList notDays{QStringLiteral("2000-1-1"), QStringLiteral("2000_01_01"),
                              QStringLiteral("20000101"), QStringLiteral("2000-01-01-old"),
                              QStringLiteral("2024-3-1"), QStringLiteral("2024_03_01"),
                              QStringLiteral("20240301"), QStringLiteral("2024-03-01-old"),
                              QStringLiteral("１９９９-01-01"), QStringLiteral("Abc")};

    QTest::newRow("no ini: 180 days")
        << QStringLiteral("2024-03-10") << QByteArray() << QStringLiteral("2023-09-12")
        << (QStringList{QStringLiteral("2000-01-01"), QStringLiteral("2023-09-11"),
                        QStringLiteral("2023-09-12"), QStringLiteral("2024-03-10"),
                        QStringLiteral("2024-03-11"), QStringLiteral("2099-12-31")} + notDays)
        << (QStringList{QStringLiteral("2023-09-12"), QStringLiteral("2024-03-10"),
                        QStringLiteral("2024-03-11"), QStringLiteral("2099-12-31")} + notDays);
    QTest::newRow("LogSaveDay=180")
        << QStringLiteral("2024-03-10") << QByteArray("[system]\nLogSaveDay=180\n")
        << QStringLiteral("2023-09-12")
        << QStringList{QStringLiteral("2023-09-11"), QStringLiteral("2023-09-12")}
        << QStringList{QStringLiteral("2023-09-12")};
    QTest::newRow("LogSaveDay=1")
        << QStringLiteral("2024-03-10") << QByteArray("[system]\nLogSaveDay=1\n")
        << QStringLiteral("2024-03-09")
        << (QStringList{QStringLiteral("0000-00-00"), QStringLiteral("2023-13-45"),
                        QStringLiteral("2024-03-08"), QStringLiteral("2024-03-09"),
                        QStringLiteral("2024-03-10"), QStringLiteral("2024-03-11")} + notDays)
        << (QStringList{QStringLiteral("2024-03-09"), QStringLiteral("2024-03-10"),
                        QStringLiteral("2024-03-11")} + notDays);
    QTest::newRow("LogSaveDay=1 over a leap day")
        << QStringLiteral("2024-03-01") << QByteArray("[system]\nLogSaveDay=1\n")
        << QStringLiteral("2024-02-29")
        << QStringList{QStringLiteral("2024-02-28"), QStringLiteral("2024-02-29")}
        << QStringList{QStringLiteral("2024-02-29")};
    QTest::newRow("LogSaveDay=365")
        << QStringLiteral("2024-03-10") << QByteArray("[system]\nLogSaveDay=365\n")
        << QStringLiteral("2023-03-11")
        << QStringList{QStringLiteral("2023-03-10"), QStringLiteral("2023-03-11"),
                       QStringLiteral("2023-09-11")}
        << QStringList{QStringLiteral("2023-03-11"), QStringLiteral("2023-09-11")};
    // Zero, negative and absent (which reads as 0) all mean 180 days.
    const QStringList planted180{QStringLiteral("2023-09-11"), QStringLiteral("2023-09-12"),
                                 QStringLiteral("2024-03-09")};
    const QStringList kept180{QStringLiteral("2023-09-12"), QStringLiteral("2024-03-09")};
    QTest::newRow("LogSaveDay=0")
        << QStringLiteral("2024-03-10") << QByteArray("[system]\nLogSaveDay=0\n")
        << QStringLiteral("2023-09-12") << planted180 << kept180;
    QTest::newRow("LogSaveDay=-5")
        << QStringLiteral("2024-03-10") << QByteArray("[system]\nLogSaveDay=-5\n")
        << QStringLiteral("2023-09-12") << planted180 << kept180;
    QTest::newRow("LogSaveDay absent")
        << QStringLiteral("2024-03-10") << QByteArray("[system]\nDebug=1\n")
        << QStringLiteral("2023-09-12") << planted180 << kept180;
}

void TstSweep::cutOff()
{
    QFETCH(QString, today);
    QFETCH(QByteArray, ini);
    QFETCH(QString, cutOff);
    QFETCH(QStringList, planted);
    QFETCH(QStringList, kept);

    HostApp app;
    QVERIFY(app.isValid());
    if (!ini.isEmpty())
        app.writeIni(ini);
    for (const QString &strName : planted) {
        QVERIFY(MakeDirs(app.logDir() + strName));
        QVERIFY(WriteAll(app.logDir() + strName + QStringLiteral("/Main_Log.log"), "line\n"));
    }
    // Files named like old days lie directly in Log: not day folders.
    QVERIFY(WriteAll(app.logDir() + QStringLiteral("1999-01-01"), "file\n"));
    QVERIFY(WriteAll(app.logDir() + QStringLiteral("Main_Error.log"), "err\n"));

    const HostResult r = app.run({Cmd::Init("Main")}, QLatin1Char('@') + today + kNoon);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, QList<int>{1});
    const QStringList texts = r.texts();
    QCOMPARE(WithPrefix(texts, QStringLiteral("删除日志时间：")),
             QStringList{QStringLiteral("删除日志时间：") + today});
    QCOMPARE(WithPrefix(texts, QStringLiteral("比这个日期小的，全部删掉：")),
             QStringList{QStringLiteral("比这个日期小的，全部删掉：") + cutOff});

    // Every folder is announced once, in name order ignoring case; files
    // are not.
    QStringList announced = planted;
    std::sort(announced.begin(), announced.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QCOMPARE(WithPrefix(texts, QStringLiteral("子文件夹：")), Prefixed(QStringLiteral("子文件夹："), announced));

    QStringList expectKept = kept;
    expectKept.sort();
    QCOMPARE(SubFolders(app.logDir()), expectKept);
    for (const QString &strName : kept)
        QCOMPARE(ReadAll(app.logDir() + strName + QStringLiteral("/Main_Log.log")), QByteArray("line\n"));
    QCOMPARE(ReadAll(app.logDir() + QStringLiteral("1999-01-01")), QByteArray("file\n"));
    QCOMPARE(ReadAll(app.logDir() + QStringLiteral("Main_Error.log")), QByteArray("err\n"));
}

// Every message of a sweep, in order: one old day folder with nested
// subfolders (depth first, by name), a name rejected at the month and one
// rejected before any digit test.
void TstSweep::messageSequence()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = app.logDir() + QStringLiteral("2000-01-01");
    QVERIFY(MakeDirs(strDay + QStringLiteral("/b")));
    QVERIFY(MakeDirs(strDay + QStringLiteral("/a/x")));
    QVERIFY(WriteAll(strDay + QStringLiteral("/Main_Log.log"), "1\n"));
    QVERIFY(WriteAll(strDay + QStringLiteral("/a/x/f.log"), "2\n"));
    QVERIFY(WriteAll(strDay + QStringLiteral("/b/g.log"), "3\n"));
    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("2000-x1-01")));
    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("abc")));

    const HostResult r = app.run({Cmd::Init("Main")}, QStringLiteral("@2024-03-10") + kNoon);
    QCOMPARE(r.exitCode, 0);
    const QStringList expected{
        QStringLiteral("删除日志时间：2024-03-10"),
        QStringLiteral("比这个日期小的，全部删掉：2023-09-12"),
        QStringLiteral("子文件夹：2000-01-01"),
        QStringLiteral("纯数字：2000"),
        QStringLiteral("纯数字：01"),
        QStringLiteral("纯数字：01"),
        QStringLiteral("是日期文件夹：2000-01-01"),
        QStringLiteral("删除文件夹：") + strDay,
        QStringLiteral("删除文件夹：") + strDay + QStringLiteral("/a"),
        QStringLiteral("删除文件夹：") + strDay + QStringLiteral("/a/x"),
        QStringLiteral("删除文件夹：") + strDay + QStringLiteral("/b"),
        QStringLiteral("子文件夹：2000-x1-01"),
        QStringLiteral("纯数字：2000"),
        QStringLiteral("不是纯数字：x1"),
        QStringLiteral("子文件夹：abc"),
    };
    QCOMPARE(r.texts(), expected);
    QCOMPARE(SubFolders(app.logDir()), (QStringList{QStringLiteral("2000-x1-01"), QStringLiteral("abc")}));
}

// A hidden entry is never listed, nor is a dangling link (a system entry
// to Qt), so its folder cannot go; the rest of it does, and the sweep goes
// on with the next folder.
void TstSweep::hiddenFileKeepsFolder()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDay = app.logDir() + QStringLiteral("2000-01-01/");
    QVERIFY(MakeDirs(strDay + QStringLiteral("sub")));
    QVERIFY(WriteAll(strDay + QStringLiteral(".hidden"), "h\n"));
    QVERIFY(WriteAll(strDay + QStringLiteral("Main_Log.log"), "1\n"));
    QVERIFY(WriteAll(strDay + QStringLiteral("sub/f.log"), "2\n"));
    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("2000-01-02")));
    QVERIFY(WriteAll(app.logDir() + QStringLiteral("2000-01-02/Main_Log.log"), "3\n"));
    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("2000-01-03")));
    QVERIFY(WriteAll(app.logDir() + QStringLiteral("2000-01-03/Main_Log.log"), "4\n"));
    QVERIFY(QFile::link(app.appDir() + QStringLiteral("/gone"), app.logDir() + QStringLiteral("2000-01-03/dangling")));

    const HostResult r = app.run({Cmd::Init("Main")}, QStringLiteral("@2024-03-10") + kNoon);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(ListTree(app.logDir()),
             (QStringList{QStringLiteral("2000-01-01/"), QStringLiteral("2000-01-01/.hidden"),
                          QStringLiteral("2000-01-03/"), QStringLiteral("2000-01-03/dangling")}));
    QCOMPARE(ReadAll(strDay + QStringLiteral(".hidden")), QByteArray("h\n"));
    QCOMPARE(r.count(QStringLiteral("删除文件夹：") + app.logDir() + QStringLiteral("2000-01-02")), 1);
}

// A plain file named Log: the library cannot make its log root, so the
// sweep finds no folder. It stops after its two opening messages, and the
// date is stored all the same: the next registration sweeps nothing.
void TstSweep::missingLogFolder()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strLogFile = app.appDir() + QStringLiteral("/Log");
    QVERIFY(WriteAll(strLogFile, "not a folder\n"));

    const HostResult r = app.run({Cmd::Init("Main"), Cmd::Echo("second"),
                                  Cmd::InitEx("Other", 1)},
                                 QStringLiteral("@2024-03-10") + kNoon);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1}));
    // Load reports the log root it could not make; the rest is the sweep's.
    QStringList sweep;
    for (const QString &t : r.events)
        if (!t.startsWith(QStringLiteral("D 创建文件夹：")) && !t.startsWith(QStringLiteral("D 文件夹创建失败：")))
            sweep << t;
    QCOMPARE(sweep, (QStringList{QStringLiteral("D 删除日志时间：2024-03-10"),
                                 QStringLiteral("D 比这个日期小的，全部删掉：2023-09-12"),
                                 QStringLiteral("= 1"), QStringLiteral("# second"),
                                 QStringLiteral("= 1")}));
    QCOMPARE(ReadAll(strLogFile), QByteArray("not a folder\n"));
}

// One sweep per load, also when the host stays up past midnight: the
// second registration would otherwise take the folder of the new cut-off.
void TstSweep::onlyFirstRegistration()
{
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("2023-09-11")));
    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("2023-09-12")));

    const HostResult r = app.run({Cmd::Init("A"), Cmd::Init("A"),
                                  Cmd::Sleep(4000), Cmd::Init("B"),
                                  Cmd::Write("B", 4, "after midnight")},
                                 QStringLiteral("@2024-03-10 23:59:57"));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));
    QCOMPARE(WithPrefix(r.texts(), QStringLiteral("删除日志时间：")),
             QStringList{QStringLiteral("删除日志时间：2024-03-10")});
    QCOMPARE(WithPrefix(r.texts(), QStringLiteral("子文件夹：")).size(), 2);
    // The write proves the clock had passed midnight.
    QCOMPARE(SubFolders(app.logDir()), (QStringList{QStringLiteral("2023-09-12"), QStringLiteral("2024-03-11")}));
}

// DailySweep=1 makes a host that runs past midnight sweep again at the first
// record of the new day, once; without the key (or with 0) it never does.
void TstSweep::dailySweep_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("sweepDays");
    QTest::addColumn<QStringList>("kept");

    const QString strNewDay = QStringLiteral("2024-03-11");
    QTest::newRow("no key") << QByteArray("[system]\nDebug=1\n") << QStringList{QStringLiteral("2024-03-10")}
                            << QStringList{QStringLiteral("2023-09-12"), strNewDay};
    QTest::newRow("0") << QByteArray("[system]\nDailySweep=0\n") << QStringList{QStringLiteral("2024-03-10")}
                       << QStringList{QStringLiteral("2023-09-12"), strNewDay};
    QTest::newRow("1") << QByteArray("[system]\nDailySweep=1\n")
                       << QStringList{QStringLiteral("2024-03-10"), strNewDay} << QStringList{strNewDay};
}

void TstSweep::dailySweep()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, sweepDays);
    QFETCH(QStringList, kept);

    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni(ini);
    // 180 days before 2024-03-10 is 2023-09-12, which the sweep at load
    // keeps; the one of the next day removes it.
    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("2023-09-11")));
    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("2023-09-12")));

    const HostResult r = app.run({QStringLiteral("init\tA"), QStringLiteral("write\tA\t4\tbefore midnight"),
                                  QStringLiteral("sleep\t4000"), QStringLiteral("write\tA\t4\tafter midnight"),
                                  QStringLiteral("write\tA\t4\tagain"), QStringLiteral("init\tB")},
                                 QStringLiteral("@2024-03-10 23:59:57"));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1}));
    QCOMPARE(WithPrefix(r.texts(), QStringLiteral("删除日志时间：")), Prefixed(QStringLiteral("删除日志时间："), sweepDays));
    QStringList folders = SubFolders(app.logDir());
    folders.removeAll(QStringLiteral("2024-03-10"));
    QCOMPARE(folders, kept);
}

// A sweep that empties Log keeps Log itself, so the records that follow
// still find their day folder.
void TstSweep::logFolderSurvives()
{
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("2000-01-01/sub")));
    QVERIFY(WriteAll(app.logDir() + QStringLiteral("2000-01-01/sub/Main_Log.log"), "1\n"));

    HostResult r = app.run({Cmd::Init("Main")}, QStringLiteral("@2024-03-10") + kNoon);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QFileInfo(app.logDir()).isDir());
    QCOMPARE(ListTree(app.logDir()), QStringList());

    QVERIFY(MakeDirs(app.logDir() + QStringLiteral("2000-01-02")));
    r = app.run({Cmd::Init("Main"), Cmd::Write("Main", 4, "abc")},
                QStringLiteral("@2024-03-10") + kNoon);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1}));
    QCOMPARE(ListTree(app.logDir()),
             (QStringList{QStringLiteral("2024-03-10/"), QStringLiteral("2024-03-10/Main_Log.log")}));
    QVERIFY(ReadAll(app.logDir() + QStringLiteral("2024-03-10/Main_Log.log")).contains(" √操作：abc\n"));
}

// Links are removed as links: a link inside an old day folder, a link to a
// file, and an old day folder that is itself a link. What they point to,
// outside the log tree, keeps every file; a link to a folder is reported
// like a subfolder.
void TstSweep::linksNotFollowed()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strOut = app.appDir() + QStringLiteral("/outside/");
    QVERIFY(MakeDirs(strOut + QStringLiteral("one/sub")));
    QVERIFY(MakeDirs(strOut + QStringLiteral("two")));
    QVERIFY(WriteAll(strOut + QStringLiteral("one/a.log"), "a\n"));
    QVERIFY(WriteAll(strOut + QStringLiteral("one/sub/b.log"), "b\n"));
    QVERIFY(WriteAll(strOut + QStringLiteral("two/c.log"), "c\n"));
    QVERIFY(WriteAll(strOut + QStringLiteral("file.log"), "f\n"));
    const QStringList before = ListTree(strOut);

    const QString strDay = app.logDir() + QStringLiteral("2000-01-01/");
    QVERIFY(MakeDirs(strDay));
    QVERIFY(WriteAll(strDay + QStringLiteral("Main_Log.log"), "1\n"));
    QVERIFY(QFile::link(strOut + QStringLiteral("one"), strDay + QStringLiteral("dirlink")));
    QVERIFY(QFile::link(strOut + QStringLiteral("file.log"), strDay + QStringLiteral("filelink.log")));
    QVERIFY(QFile::link(strOut + QStringLiteral("two"), app.logDir() + QStringLiteral("2000-01-02")));

    const HostResult r = app.run({Cmd::Init("Main")}, QStringLiteral("@2024-03-10") + kNoon);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(ListTree(app.logDir()), QStringList());
    QCOMPARE(WithPrefix(r.texts(), QStringLiteral("删除文件夹：")),
             (QStringList{QStringLiteral("删除文件夹：") + strDay.chopped(1),
                          QStringLiteral("删除文件夹：") + strDay + QStringLiteral("dirlink"),
                          QStringLiteral("删除文件夹：") + app.logDir() + QStringLiteral("2000-01-02")}));
    QCOMPARE(ListTree(strOut), before);
    QCOMPARE(ReadAll(strOut + QStringLiteral("one/a.log")), QByteArray("a\n"));
    QCOMPARE(ReadAll(strOut + QStringLiteral("one/sub/b.log")), QByteArray("b\n"));
    QCOMPARE(ReadAll(strOut + QStringLiteral("two/c.log")), QByteArray("c\n"));
    QCOMPARE(ReadAll(strOut + QStringLiteral("file.log")), QByteArray("f\n"));
}

QTEST_GUILESS_MAIN(TstSweep)
#include "tst_sweep.moc"
