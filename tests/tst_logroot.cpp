// ZARNQLOG_LOG_DIR as a host sees it: the named folder takes the place of
// <application folder>/Log/ for every file the writers and the sweep touch,
// Debug.ini is still read beside the executable, and without the variable
// nothing changes. A log root that cannot be used (missing, not writable,
// deleted) is made again once it can be, without a restart.
#include "hostrun.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TstLogRoot : public QObject
{
    Q_OBJECT

private slots:
    void rootTakesEverything_data();
    void rootTakesEverything();
    void emptyMeansDefault();
    void rootComesBack_data();
    void rootComesBack();
};

namespace {

QProcessEnvironment WithRoot(const QString &strRoot)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("ZARNQLOG_LOG_DIR"), strRoot);
    return e;
}

// The debug messages between the echo lines "# from" and "# to".
QStringList MessagesBetween(const HostResult &r, const QString &strFrom, const QString &strTo)
{
    QStringList out;
    bool bIn = false;
    for (const QString &e : r.events) {
        if (e == QLatin1String("# ") + strFrom)
            bIn = true;
        else if (e == QLatin1String("# ") + strTo)
            bIn = false;
        else if (bIn && e.startsWith(QLatin1String("D ")))
            out << e.mid(2);
    }
    return out;
}

// How a row takes the log root away.
enum class Broken {
    PlainFile, // a plain file where the root (or a parent of it) should be, from before the load
    ReadOnly,  // the folder it would be made in is immutable (chattr +i) from before the load
    Deleted    // the root (and its parent) removed by the host right after its first registration
};

} // namespace

// sub: the root below a fresh folder, made by the library with its parents
// where missing; written with and without a trailing separator.
void TstLogRoot::rootTakesEverything_data()
{
    QTest::addColumn<QString>("sub");
    QTest::newRow("existing") << QString();
    QTest::newRow("new, with parents") << QStringLiteral("var/log/svc");
    QTest::newRow("trailing separator") << QStringLiteral("svc/");
    QTest::newRow("not clean") << QStringLiteral("a/../svc/./");
}

void TstLogRoot::rootTakesEverything()
{
    QFETCH(QString, sub);
    HostApp app;
    QVERIFY(app.isValid());
    QTemporaryDir other;
    QVERIFY(other.isValid());
    const QString strRoot = other.path() + QLatin1Char('/') + sub;
    const QString strTree = QDir::cleanPath(strRoot) + QLatin1Char('/');
    // The sweep looks there too, and only there.
    QVERIFY(QDir().mkpath(strTree + QStringLiteral("2000-01-01")));
    QVERIFY(QDir().mkpath(app.logDir() + QStringLiteral("2000-01-02")));
    // Beside the executable: debug records on, in their own file.
    app.writeIni("[system]\nDebug=1\nMergeDebugLog=0\n");

    const HostResult r = app.run({QStringLiteral("init\tMain"), QStringLiteral("write\tMain\t4\toperation"),
                                  QStringLiteral("write\tMain\t1\tdebug"), QStringLiteral("write\tMain\t2\terror")},
                                 QString(), QStringList(), WithRoot(QDir::toNativeSeparators(strRoot)));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));

    const QString strDay = OnlyDayFolder(strTree);
    QVERIFY2(!strDay.isEmpty(), qPrintable(ListTree(strTree).join(QLatin1Char(' '))));
    QCOMPARE(ListTree(strTree).join(QLatin1Char(' ')), (QStringList{strDay + QStringLiteral("/"), strDay + QStringLiteral("/Main_Debug.log"),
                                             strDay + QStringLiteral("/Main_Log.log"), QStringLiteral("Main_Error.log")}).join(QLatin1Char(' ')));
    QVERIFY(DecodeLog(ReadAll(strTree + strDay + QStringLiteral("/Main_Log.log"))).contains(QStringLiteral("operation")));
    QVERIFY(DecodeLog(ReadAll(strTree + strDay + QStringLiteral("/Main_Debug.log"))).contains(QStringLiteral("debug")));
    QVERIFY(DecodeLog(ReadAll(strTree + QStringLiteral("Main_Error.log"))).contains(QStringLiteral("error")));
    // The default tree is left alone: not made, not swept.
    QCOMPARE(ListTree(app.logDir()), QStringList{QStringLiteral("2000-01-02/")});
}

void TstLogRoot::emptyMeansDefault()
{
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({QStringLiteral("init\tMain"), QStringLiteral("write\tMain\t4\tdefault")},
                                 QString(), QStringList(), WithRoot(QString()));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1}));
    const QString strDay = OnlyDayFolder(app.logDir());
    QVERIFY(!strDay.isEmpty());
    QVERIFY(DecodeLog(ReadAll(app.logDir() + strDay + QStringLiteral("/Main_Log.log"))).contains(QStringLiteral("default")));
}

// The log root unusable as a host meets it: at load (a volume not mounted
// yet, a folder not writable yet) or while it runs (a clean-up script). Each
// record answers 0 with "文件打开失败：" and the path while the root cannot
// be used; within the first second after load the library does not try to
// make it again (it just did), a second later it tries once ("文件夹创建失败："
// once for a burst of records), and a second after the repair a record lands,
// the root made again (ZARNQLOG_LOG_DIR's with its parents). A root that was
// merely deleted comes back by itself. The root never moves: nothing is
// written anywhere else.
void TstLogRoot::rootComesBack_data()
{
    QTest::addColumn<bool>("env");        // ZARNQLOG_LOG_DIR, or <app dir>/Log/
    QTest::addColumn<int>("broken");      // Broken
    QTest::newRow("default, a file in its place at load") << false << int(Broken::PlainFile);
    QTest::newRow("default, application folder read-only at load") << false << int(Broken::ReadOnly);
    QTest::newRow("default, deleted while running") << false << int(Broken::Deleted);
    QTest::newRow("ZARNQLOG_LOG_DIR, a file in a parent's place at load") << true << int(Broken::PlainFile);
    QTest::newRow("ZARNQLOG_LOG_DIR, in a read-only parent at load") << true << int(Broken::ReadOnly);
    QTest::newRow("ZARNQLOG_LOG_DIR, deleted with its parent while running") << true << int(Broken::Deleted);
}

void TstLogRoot::rootComesBack()
{
    QFETCH(bool, env);
    QFETCH(int, broken);
    const Broken how = Broken(broken);
    HostApp app;
    QVERIFY(app.isValid());
    QTemporaryDir other;
    QVERIFY(other.isValid());
    // The root, the folder it is made in, and what blocks it.
    const QString strParent = env ? other.path() + QStringLiteral("/mnt/") : app.appDir() + QLatin1Char('/');
    const QString strRoot = env ? strParent + QStringLiteral("logs/") : app.logDir();
    QString strBlocker; // removed, or made writable, by the repair
    if (how == Broken::PlainFile) {
        strBlocker = env ? strParent.chopped(1) : strRoot.chopped(1);
        QVERIFY(WriteAll(strBlocker, "not a folder\n"));
    } else if (how == Broken::ReadOnly) {
        strBlocker = strParent.chopped(1);
        QVERIFY(QDir().mkpath(strBlocker));
        if (!SetImmutable(strBlocker, true))
            QSKIP("chattr +i is not available here (Linux, root, a file system with the attribute)");
    }
    struct Writable {
        QString strPath;
        ~Writable()
        {
            if (!strPath.isEmpty())
                SetImmutable(strPath, false);
        }
    } writable{how == Broken::ReadOnly ? strBlocker : QString()};

    const QString strDay = Today();
    const QString strLog = strRoot + strDay + QStringLiteral("Main_Log.log");
    Steps steps;
    QStringList script{Cmd::Init("Main")};
    if (how == Broken::Deleted) {
        script << Cmd::Remove(strRoot);
        if (env)
            script << Cmd::Remove(strParent);
    }
    script << Cmd::Echo("A") << Cmd::WriteN(5, "Main", 4, "a{i}") << Cmd::Sleep(1100)
           << Cmd::Echo("B") << Cmd::WriteN(5, "Main", 4, "b{i}") << Cmd::Echo("repair")
           << steps.touch(0) << steps.wait(0) << Cmd::Sleep(1100) << Cmd::Write("Main", 4, "back");
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    if (env)
        e.insert(QStringLiteral("ZARNQLOG_LOG_DIR"), QDir::toNativeSeparators(strRoot));
    const HostResult r = steps.run(app, script, {[&] {
        if (how == Broken::PlainFile)
            QFile::remove(strBlocker);
        else if (how == Broken::ReadOnly)
            SetImmutable(strBlocker, false);
    }}, Running(), e);
    QCOMPARE(steps.done(), 1);
    SAME_DAY(strDay);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());

    const bool bSelf = how == Broken::Deleted; // the library's own repair
    const QString strFailed = QStringLiteral("文件夹创建失败：") + strRoot;
    const QString strOpen = QStringLiteral("文件打开失败：") + strLog;
    const QStringList a = MessagesBetween(r, QStringLiteral("A"), QStringLiteral("B"));
    const QStringList b = MessagesBetween(r, QStringLiteral("B"), QStringLiteral("repair"));
    const QString strWhy = r.events.join(QLatin1Char('\n'));
    // init, the burst within the first second, the burst a second later, the record after the repair
    QCOMPARE(r.results, (QList<int>{1, 0, bSelf ? 5 : 0, 1}));
    QVERIFY2(a.count(strOpen) == 5 && a.count(strFailed) == 0, qPrintable(strWhy));
    QVERIFY2(b.count(strOpen) == (bSelf ? 0 : 5) && b.count(strFailed) == (bSelf ? 0 : 1), qPrintable(strWhy));
    QStringList expect{kSeparatorText};
    for (int i = 0; bSelf && i < 5; ++i)
        expect << QStringLiteral(" √操作：b%1").arg(i);
    expect << QStringLiteral(" √操作：back");
    QCOMPARE(Texts(strLog), expect);
    // Nothing anywhere else: the application folder holds the host (and
    // the default root), the other folder the named root alone.
    QStringList appTree{QFileInfo(app.hostPath()).fileName()};
    QStringList rootTree{strDay, strDay + QStringLiteral("Main_Log.log")};
    if (env) {
        QCOMPARE(ListTree(other.path()), (QStringList{QStringLiteral("mnt/"), QStringLiteral("mnt/logs/"),
                                                      QStringLiteral("mnt/logs/") + rootTree[0],
                                                      QStringLiteral("mnt/logs/") + rootTree[1]}));
    } else {
        appTree << QStringLiteral("Log/") << QStringLiteral("Log/") + rootTree[0] << QStringLiteral("Log/") + rootTree[1];
    }
    appTree.sort();
    QCOMPARE(ListTree(app.appDir()), appTree);
}

QTEST_GUILESS_MAIN(TstLogRoot)
#include "tst_logroot.moc"
