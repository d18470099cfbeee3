// The self-contained DLL in a host that already has another Qt5Core.dll
// loaded (a stand-in of that name): it loads, writes the tree beside the
// host and answers all six calls. The shared-Qt DLL needs the MinGW
// Qt5Core.dll itself and cannot work there, on Windows as under Wine.
#include <QtTest>

#ifndef ZQL_FOREIGN_HOST
#error "ZQL_FOREIGN_HOST must name the plain C host"
#endif
#ifndef ZQL_STAND_IN
#error "ZQL_STAND_IN must name the stand-in Qt5Core.dll"
#endif

class TstForeignQt : public QObject
{
    Q_OBJECT

private slots:
    void besideAnotherQt5Core();
};

void TstForeignQt::besideAnotherQt5Core()
{
    if (qEnvironmentVariable("ZQL_FLAVOUR") != QLatin1String("self-contained"))
        QSKIP("the shared-Qt DLL imports the MinGW Qt5Core.dll and cannot work beside another one");
    const QString strLib = qEnvironmentVariable("ZQL_LIBRARY");
    QVERIFY2(!strLib.isEmpty(), "ZQL_LIBRARY names the DLL under test");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString strApp = dir.path();
    const QString strHost = strApp + QStringLiteral("/foreign_host.exe");
    QVERIFY(QFile::copy(QStringLiteral(ZQL_FOREIGN_HOST), strHost));
    QVERIFY(QDir(strApp).mkdir(QStringLiteral("otherqt")));
    const QString strStandIn = strApp + QStringLiteral("/otherqt/Qt5Core.dll");
    QVERIFY(QFile::copy(QStringLiteral(ZQL_STAND_IN), strStandIn));
    QFile ini(strApp + QStringLiteral("/Debug.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[system]\r\nDebug=3\r\nLocalIP=10.1.2.3\r\n");
    ini.close();

    QProcess host;
    host.setWorkingDirectory(strApp);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(strHost, {QDir::toNativeSeparators(strStandIn), QDir::toNativeSeparators(strLib)});
    QVERIFY(host.waitForFinished(60000));
    const QByteArray out = host.readAll();
    QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0, out.constData());
    QCOMPARE(out.trimmed(), QByteArray("ok"));

    // The tree beside the host: the operation logs of both variants, the
    // error log, the direct file log.
    const QStringList days = QDir(strApp + QStringLiteral("/Log")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(days.size(), 1);
    const QString strDay = strApp + QStringLiteral("/Log/") + days.first() + QLatin1Char('/');
    QFile main(strDay + QStringLiteral("Main_Log.log"));
    QVERIFY(main.open(QIODevice::ReadOnly));
    QVERIFY(main.readAll().contains("abc\n"));
    QCOMPARE(QDir(strDay).entryList({QStringLiteral("Timed_*_Log_frist.log")}, QDir::Files).size(), 1);
    QFile err(strApp + QStringLiteral("/Log/Timed_Error.log"));
    QVERIFY(err.open(QIODevice::ReadOnly));
    QVERIFY(err.readAll().contains("def\n"));
    QFile direct(strApp + QStringLiteral("/direct.log"));
    QVERIFY(direct.open(QIODevice::ReadOnly));
    QVERIFY(direct.readAll().endsWith("  ghi\n"));
}

QTEST_GUILESS_MAIN(TstForeignQt)
#include "tst_foreignqt.moc"
