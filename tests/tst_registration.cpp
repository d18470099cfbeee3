// Registration and the answers of the application object: unique,
// case-sensitive names that keep their first variant, null pointers,
// unknown names, and GetDebug / GetLocalIPFromIni without Debug.ini.
#include "hostrun.h"

#include <QtTest>

namespace {

const QString kFrozen = QStringLiteral("2021-03-05 09:15:02");
const QByteArray kStamp = "2021-03-05 09:15:02:000";
const QString kDay = QStringLiteral("2021-03-05/");

QByteArray Sep()
{
    return kStamp + ' ' + QByteArray(88, '=') + '\n';
}

QByteArray Line(const QString &strText)
{
    return kStamp + EncodeLog(strText) + '\n';
}

} // namespace

class TstRegistration : public QObject
{
    Q_OBJECT

private slots:
    void firstRegistrationKeepsVariant_data();
    void firstRegistrationKeepsVariant();
    void namesAreCaseSensitive();
    void nullPointers();
    void unknownNameWritesNothing();
    void localIPWithoutIni_data();
    void localIPWithoutIni();
    void debugWithoutIni();
};

// The file checks need a frozen clock; the result codes do not.
#define NEED_FAKETIME() \
    do { \
        if (!HaveFakeTime()) \
            QSKIP(NoFakeTimeReason()); \
    } while (false)

void TstRegistration::firstRegistrationKeepsVariant_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("strFile"); // the one file below the day folder
    QTest::addColumn<bool>("bSeparator");
    const QString strNormal = QStringLiteral("Dup_Log.log");
    const QString strTimed = QStringLiteral("Dup_09点15分02秒_Log_frist.log");
    QTest::newRow("normal, then timed")
        << QStringList{QStringLiteral("initex\tDup\t0"), QStringLiteral("initex\tDup\t1")}
        << strNormal << true;
    QTest::newRow("timed, then normal")
        << QStringList{QStringLiteral("initex\tDup\t7"), QStringLiteral("initex\tDup\t0")}
        << strTimed << false;
    QTest::newRow("Initial (normal), then timed")
        << QStringList{QStringLiteral("init\tDup"), QStringLiteral("initex\tDup\t1")}
        << strNormal << true;
    QTest::newRow("timed, then Initial")
        << QStringList{QStringLiteral("initex\tDup\t-1"), QStringLiteral("init\tDup")}
        << strTimed << false;
}

// A second registration of a name returns 1 and changes nothing: the
// records go, once each, to the file of the first registration's variant.
void TstRegistration::firstRegistrationKeepsVariant()
{
    NEED_FAKETIME();
    QFETCH(QStringList, script);
    QFETCH(QString, strFile);
    QFETCH(bool, bSeparator);
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run(script + QStringList{QStringLiteral("write\tDup\t4\ta")}, kFrozen);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    QCOMPARE(ListTree(app.logDir()), (QStringList{kDay, kDay + strFile}));
    QCOMPARE(ReadAll(app.logDir() + kDay + strFile),
             (bSeparator ? Sep() : QByteArray()) + Line(QStringLiteral(" √操作：a")));
}

// Names that differ in case only are two channels with two files.
void TstRegistration::namesAreCaseSensitive()
{
    NEED_FAKETIME();
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({QStringLiteral("init\tMain"), QStringLiteral("init\tmain"),
                                  QStringLiteral("write\tMain\t4\tupper"),
                                  QStringLiteral("write\tmain\t4\tlower"),
                                  QStringLiteral("write\tMAIN\t4\tnobody")},
                                 kFrozen);
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1}));
    QCOMPARE(ListTree(app.logDir()), (QStringList{kDay, kDay + QStringLiteral("Main_Log.log"),
                                                  kDay + QStringLiteral("main_Log.log")}));
    QCOMPARE(ReadAll(app.logDir() + kDay + QStringLiteral("Main_Log.log")),
             Sep() + Line(QStringLiteral(" √操作：upper")));
    QCOMPARE(ReadAll(app.logDir() + kDay + QStringLiteral("main_Log.log")),
             Sep() + Line(QStringLiteral(" √操作：lower")));
}

// A null name is the empty name (one channel, files beginning with "_"),
// a null text the empty text.
void TstRegistration::nullPointers()
{
    NEED_FAKETIME();
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({QStringLiteral("init\t\\N"),
                                  QStringLiteral("initex\t\t1"),
                                  QStringLiteral("write\t\t4\tempty"),
                                  QStringLiteral("write\t\\N\t6\tnull"),
                                  QStringLiteral("write\t\\N\t5\t\\N")},
                                 kFrozen);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1}));
    QCOMPARE(ListTree(app.logDir()), (QStringList{kDay, kDay + QStringLiteral("_Log.log")}));
    QCOMPARE(ReadAll(app.logDir() + kDay + QStringLiteral("_Log.log")),
             Sep() + Line(QStringLiteral(" √操作：empty")) + Line(QStringLiteral(" +普通：null"))
                 + Line(QStringLiteral(" *按键：")));
}

// A record for a name no channel has returns 1 and touches no file; before
// any registration the retention sweep has not run either.
void TstRegistration::unknownNameWritesNothing()
{
    NEED_FAKETIME();
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({QStringLiteral("write\tNobody\t4\ta"),
                                  QStringLiteral("echo\tregistered"),
                                  QStringLiteral("init\tMain"),
                                  QStringLiteral("write\tNobody\t0\tb"),
                                  QStringLiteral("write\tmain\t0\tc")},
                                 kFrozen);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));
    QCOMPARE(ListTree(app.logDir()), QStringList());
    // Before the registration only the log root's message.
    const int nEcho = r.events.indexOf(QStringLiteral("# registered"));
    QCOMPARE(r.events.mid(0, nEcho),
             (QStringList{QStringLiteral("D 创建文件夹：") + app.logDir(), QStringLiteral("= 1")}));
}

void TstRegistration::localIPWithoutIni_data()
{
    QTest::addColumn<QString>("strCommand");
    QTest::addColumn<int>("nSize");
    QTest::addColumn<int>("nResult");
    QTest::newRow("buffer of 16, nothing configured") << "getip" << 16 << 0;
    QTest::newRow("buffer of 1, nothing configured") << "getip" << 1 << 0;
    QTest::newRow("size 0") << "getip" << 0 << -1;
    QTest::newRow("size -1") << "getip" << -1 << -1;
    QTest::newRow("size INT_MIN") << "getip" << int(0x80000000) << -1;
    QTest::newRow("null, size 16") << "getipnull" << 16 << -2;
    QTest::newRow("null, size 0") << "getipnull" << 0 << -1;
    QTest::newRow("null, size -5") << "getipnull" << -5 << -1;
}

// Without Debug.ini no address is configured; the buffer is never touched.
void TstRegistration::localIPWithoutIni()
{
    QFETCH(QString, strCommand);
    QFETCH(int, nSize);
    QFETCH(int, nResult);
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({ScriptLine({strCommand, QString::number(nSize), QStringLiteral("165")})});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.resultLines.size(), 1);
    const QString strUntouched = QString::fromLatin1(QByteArray(qBound(0, nSize, 64), char(0xa5)).toHex());
    QCOMPARE(r.resultLines[0].trimmed(), (QString::number(nResult) + QLatin1Char(' ') + strUntouched).trimmed());
}

void TstRegistration::debugWithoutIni()
{
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({QStringLiteral("getdebug"), QStringLiteral("init\tMain"),
                                  QStringLiteral("getdebug")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{0, 1, 0}));
}

QTEST_GUILESS_MAIN(TstRegistration)
#include "tst_registration.moc"
