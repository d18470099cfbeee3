// Registration and the answers of the application object: unique,
// case-sensitive names that keep their first variant, null pointers,
// unknown names, and GetDebug / GetLocalIPFromIni without Debug.ini.
#include "hostrun.h"

#include <QtTest>

namespace {

QByteArray Sep()
{
    return kStamp + kSeparator + '\n';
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
    void eachNameFindsItsChannel_data();
    void eachNameFindsItsChannel();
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
        << QStringList{Cmd::InitEx("Dup", 0), Cmd::InitEx("Dup", 1)}
        << strNormal << true;
    QTest::newRow("timed, then normal")
        << QStringList{Cmd::InitEx("Dup", 7), Cmd::InitEx("Dup", 0)}
        << strTimed << false;
    QTest::newRow("Initial (normal), then timed")
        << QStringList{Cmd::Init("Dup"), Cmd::InitEx("Dup", 1)}
        << strNormal << true;
    QTest::newRow("timed, then Initial")
        << QStringList{Cmd::InitEx("Dup", -1), Cmd::Init("Dup")}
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
    const HostResult r = app.run(script + QStringList{Cmd::Write("Dup", 4, "a")}, kFrozen);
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
    const HostResult r = app.run({Cmd::Init("Main"), Cmd::Init("main"),
                                  Cmd::Write("Main", 4, "upper"),
                                  Cmd::Write("main", 4, "lower"),
                                  Cmd::Write("MAIN", 4, "nobody")},
                                 kFrozen);
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1}));
    QCOMPARE(ListTree(app.logDir()), (QStringList{kDay, kDay + QStringLiteral("Main_Log.log"),
                                                  kDay + QStringLiteral("main_Log.log")}));
    QCOMPARE(ReadAll(app.logDir() + kDay + QStringLiteral("Main_Log.log")),
             Sep() + Line(QStringLiteral(" √操作：upper")));
    QCOMPARE(ReadAll(app.logDir() + kDay + QStringLiteral("main_Log.log")),
             Sep() + Line(QStringLiteral(" √操作：lower")));
}

void TstRegistration::eachNameFindsItsChannel_data()
{
    QTest::addColumn<int>("nChannels");
    // A few names are looked up one by one, many by their hash.
    QTest::newRow("8 channels") << 8;
    QTest::newRow("200 channels") << 200;
}

// Names that differ only in their last byte, in a byte's high bits, or at
// either side of an 8-byte boundary, prefixes of one another, and names
// of several UTF-8 characters: each record lands in its own channel's
// file, and names close to registered ones reach none.
void TstRegistration::eachNameFindsItsChannel()
{
    QFETCH(int, nChannels);
    NEED_FAKETIME();
    const QStringList ayStem{QStringLiteral("A"), QStringLiteral("Chan012"), QStringLiteral("Chan0123"),
                             QStringLiteral("Chan01234"), QStringLiteral("ChannelNameOf16B"),
                             QStringLiteral("ChannelNameOf17By"), QStringLiteral("通道")};
    QStringList ayName;
    for (int i = 0; ayName.size() < nChannels; ++i) {
        const QString &stem = ayStem.at(i % ayStem.size());
        const int n = i / ayStem.size();
        // '0' + n and 'p' + n differ only in one bit of the last byte.
        ayName << (n == 0 ? stem : stem + QChar(u'0' + n % 10) + QChar(u'p' + n % 10) + QString::number(n / 10));
    }
    HostApp app;
    QVERIFY(app.isValid());
    QStringList ayCmd;
    for (const QString &name : ayName)
        ayCmd << Cmd::Init(name);
    for (const QString &name : ayName)
        ayCmd << Cmd::Write(name, 4, name);
    for (const QString &name : {QStringLiteral("Chan01"), QStringLiteral("Chan0123x"), QStringLiteral("通"),
                                QStringLiteral("ChannelNameOf16"), QStringLiteral("a")})
        ayCmd << Cmd::Write(name, 4, QStringLiteral("nobody"));
    const HostResult r = app.run(ayCmd, kFrozen);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, QVector<int>(ayCmd.size(), 1).toList());
    QStringList ayTree{kDay};
    for (const QString &name : ayName)
        ayTree << kDay + name + QStringLiteral("_Log.log");
    ayTree.sort();
    QCOMPARE(ListTree(app.logDir()), ayTree);
    for (const QString &name : ayName)
        QCOMPARE(ReadAll(app.logDir() + kDay + name + QStringLiteral("_Log.log")),
                 Sep() + Line(QStringLiteral(" √操作：") + name));
}

// A null name is the empty name (one channel, files beginning with "_"),
// a null text the empty text.
void TstRegistration::nullPointers()
{
    NEED_FAKETIME();
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::Init(Cmd::Null()),
                                  Cmd::InitEx("", 1),
                                  Cmd::Write("", 4, "empty"),
                                  Cmd::Write(Cmd::Null(), 6, "null"),
                                  Cmd::Write(Cmd::Null(), 5, Cmd::Null())},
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
    const HostResult r = app.run({Cmd::Write("Nobody", 4, "a"),
                                  Cmd::Echo("registered"),
                                  Cmd::Init("Main"),
                                  Cmd::Write("Nobody", 0, "b"),
                                  Cmd::Write("main", 0, "c")},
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
    QTest::addColumn<bool>("bNullBuffer");
    QTest::addColumn<int>("nSize");
    QTest::addColumn<int>("nResult");
    QTest::newRow("buffer of 16, nothing configured") << false << 16 << 0;
    QTest::newRow("buffer of 1, nothing configured") << false << 1 << 0;
    QTest::newRow("size 0") << false << 0 << -1;
    QTest::newRow("size -1") << false << -1 << -1;
    QTest::newRow("size INT_MIN") << false << int(0x80000000) << -1;
    QTest::newRow("null, size 16") << true << 16 << -2;
    QTest::newRow("null, size 0") << true << 0 << -1;
    QTest::newRow("null, size -5") << true << -5 << -1;
}

// Without Debug.ini no address is configured; the buffer is never touched.
void TstRegistration::localIPWithoutIni()
{
    QFETCH(bool, bNullBuffer);
    QFETCH(int, nSize);
    QFETCH(int, nResult);
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({bNullBuffer ? Cmd::GetIpNull(nSize, 165) : Cmd::GetIp(nSize, 165)});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.resultLines.size(), 1);
    const QString strUntouched = QString::fromLatin1(QByteArray(qBound(0, nSize, 64), char(0xa5)).toHex());
    QCOMPARE(r.resultLines[0].trimmed(), (QString::number(nResult) + QLatin1Char(' ') + strUntouched).trimmed());
}

void TstRegistration::debugWithoutIni()
{
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::GetDebug(), Cmd::Init("Main"),
                                  Cmd::GetDebug()});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{0, 1, 0}));
}

QTEST_GUILESS_MAIN(TstRegistration)
#include "tst_registration.moc"
