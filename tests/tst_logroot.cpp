// ZARNQLOG_LOG_DIR as a host sees it: the named folder takes the place of
// <application folder>/Log/ for every file the writers and the sweep touch,
// Debug.ini is still read beside the executable, and without the variable
// nothing changes.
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
};

namespace {

QProcessEnvironment WithRoot(const QString &strRoot)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("ZARNQLOG_LOG_DIR"), strRoot);
    return e;
}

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

QTEST_GUILESS_MAIN(TstLogRoot)
#include "tst_logroot.moc"
