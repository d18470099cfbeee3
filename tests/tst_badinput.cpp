// Bad input through the six functions: null pointers, invalid UTF-8, line
// breaks, huge texts, odd channel names, every record type at the edges and
// odd buffer sizes. Each gets its defined result; nothing crashes.
#include "hostrun.h"

#include <QtTest>

#include <climits>

namespace {

// The host's clock is Frozen(): where faketime cannot reach the host (a
// Windows host) the day folder is the one the host made.
bool HostDay(const HostApp &app, QString &strDay)
{
    if (HaveFakeTime()) {
        strDay = kDay;
        return true;
    }
    const QStringList days = Matching(app.logDir(), QStringLiteral("\\d{4}-\\d\\d-\\d\\d"));
    strDay = days.value(0) + QLatin1Char('/');
    return days.size() < 2;
}

#define HOST_DAY(app, strDay) \
    QString strDay; \
    if (!HostDay(app, strDay)) \
        QSKIP("the wall clock passed midnight during the run")

// Text as the library writes it (the locale codec).
QByteArray B(const char *szUtf8)
{
    return EncodeLog(QString::fromUtf8(szUtf8));
}

// Every time stamp in data replaced by "<stamp>": records written on a
// running clock compare as bytes.
QByteArray MaskStamps(const QByteArray &data)
{
    static const QRegularExpression re(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}"));
    return QString::fromLatin1(data).replace(re, QStringLiteral("<stamp>")).toLatin1();
}

} // namespace

class TstBadInput : public QObject
{
    Q_OBJECT

private slots:
    void nullPointers();
    void invalidUtf8_data();
    void invalidUtf8();
    void invalidUtf8InNamesAndPaths();
    void byteOrderMarkInNames();
    void lineBreaksKept();
    void hugeTexts();
    void channelNames_data();
    void channelNames();
    void everyLogType();
    void localIpBufferSizes_data();
    void localIpBufferSizes();
};

// A null pointer is the empty string wherever a text goes in, and a null
// buffer is refused; no call crashes.
void TstBadInput::nullPointers()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    const HostResult r = app.run({
        Cmd::Write(Cmd::Null(), 4, Cmd::Null()),        // before any registration: dropped
        Cmd::Init(Cmd::Null()),
        Cmd::InitEx(Cmd::Null(), 1),            // the same (empty) name again
        Cmd::Write(Cmd::Null(), 4, Cmd::Null()),
        Cmd::Write(Cmd::Null(), 2, Cmd::Null()),
        Cmd::Write(Cmd::Null(), 1, Cmd::Null()),        // debug off: dropped
        Cmd::FileLog(Cmd::Null(), Cmd::Null()),
        Cmd::FileLog(Cmd::Null(), "text"),
        Cmd::FileLog(strDirect, Cmd::Null()),
        Cmd::GetIpNull(16),
        Cmd::GetIpNull(0),
        Cmd::GetIp(16),
        Cmd::GetDebug(),
    }, Frozen());
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1, 1, 0, 0, 1, -2, -1, 0, 0}));
    QCOMPARE(r.count(QStringLiteral("日志文件：")), 2);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：")), 2);

    // The empty name's files begin with the underscore; the second
    // registration did not make it timed.
    HOST_DAY(app, strDay);
    QCOMPARE(Tails(ReadAll(app.logDir() + strDay + QStringLiteral("_Log.log"))),
             (QList<QByteArray>{kSeparator, B(" √操作："), B(" ×错误：")}));
    QCOMPARE(Tails(ReadAll(app.logDir() + QStringLiteral("_Error.log"))),
             QList<QByteArray>{B(" ×错误：")});
    QCOMPARE(Tails(ReadAll(strDirect)), QList<QByteArray>{"  "});
    QCOMPARE(ListTree(app.logDir()), (QStringList{strDay, strDay + QStringLiteral("_Log.log"),
                                                  QStringLiteral("_Error.log")}));
}

// Invalid UTF-8 becomes U+FFFD, written in the locale codec (UTF-8 on
// Linux; a code page without it writes its substitute); the valid bytes
// around it are kept.
void TstBadInput::invalidUtf8_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");
    const QString fffd(QChar(0xFFFD));
    QTest::newRow("lone 0xff") << QByteArray("\xff") << fffd;
    QTest::newRow("0xfe 0xff around text") << QByteArray("a\xfe" "b\xff" "c")
                                           << QLatin1Char('a') + fffd + QLatin1Char('b') + fffd + QLatin1Char('c');
    // Each byte of a cut sequence counts as one bad byte.
    QTest::newRow("cut sequence at the end") << QByteArray("ab\xe6\x97") << QStringLiteral("ab") + fffd + fffd;
    QTest::newRow("lone continuation") << QByteArray("\x80x") << fffd + QLatin1Char('x');
    QTest::newRow("valid CJK kept") << QByteArray("\xe6\x97\xa5\xff") << QStringLiteral("日") + fffd;
}

void TstBadInput::invalidUtf8()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 6, Cmd::Bytes(input)),
                                  Cmd::FileLog(strDirect, Cmd::Bytes(input))},
                                 Frozen());
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    HOST_DAY(app, strDay);
    QCOMPARE(Tails(ReadAll(app.logDir() + strDay + QStringLiteral("Main_Log.log"))),
             (QList<QByteArray>{kSeparator, EncodeLog(QStringLiteral(" +普通：") + expected)}));
    QCOMPARE(Tails(ReadAll(strDirect)), QList<QByteArray>{EncodeLog(QStringLiteral("  ") + expected)});
}

// In a channel name or a direct-log path the replacement character becomes
// part of the file name.
void TstBadInput::invalidUtf8InNamesAndPaths()
{
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({
        Cmd::Init(Cmd::Bytes("n\xff")),
        Cmd::Write(Cmd::Bytes("n\xff"), 4, "x"),
        Cmd::FileLog(Cmd::Bytes(app.appDir().toUtf8() + "/f\xfe.log"), "y"),
    }, Frozen());
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    HOST_DAY(app, strDay);
    QCOMPARE(Tails(ReadAll(app.logDir() + strDay + QStringLiteral("n\uFFFD_Log.log"))),
             (QList<QByteArray>{kSeparator, B(" √操作：x")}));
    QCOMPARE(Tails(ReadAll(app.appDir() + QStringLiteral("/f\uFFFD.log"))),
             QList<QByteArray>{"  y"});
}

// A name's leading byte-order mark is dropped, as its conversion drops it:
// a record named with one goes to the channel named without it, also where
// another channel is named with a mark of its own (whose name's bytes are
// the same as the record's).
void TstBadInput::byteOrderMarkInNames()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QByteArray bom("\xEF\xBB\xBF");
    const HostResult r = app.run({
        Cmd::Init(Cmd::Bytes(bom + "n")),               // the channel "n"
        Cmd::Init(Cmd::Bytes(bom + bom + "m")),         // the channel "\uFEFFm"
        Cmd::Write(Cmd::Bytes(bom + "n"), 4, "a"),
        Cmd::Write("n", 4, "b"),
        Cmd::Write(Cmd::Bytes(bom + "m"), 4, "c"),      // "m": no such channel
        Cmd::Write(Cmd::Bytes(bom + bom + "m"), 4, "d"),
    }, Frozen());
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1, 1}));
    HOST_DAY(app, strDay);
    const QString strDir = app.logDir() + strDay;
    QCOMPARE(Tails(ReadAll(strDir + QStringLiteral("n_Log.log"))),
             (QList<QByteArray>{kSeparator, B(" √操作：a"), B(" √操作：b")}));
    QCOMPARE(Tails(ReadAll(strDir + QStringLiteral("\uFEFFm_Log.log"))),
             (QList<QByteArray>{kSeparator, B(" √操作：d")}));
    QVERIFY(!QFileInfo::exists(strDir + QStringLiteral("m_Log.log")));
}

// Line feeds and carriage returns in a text are written unchanged; only the
// first line of such a record begins with a time.
void TstBadInput::lineBreaksKept()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    const QString text = QStringLiteral("a\nb\r\nc\rd\n");
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 4, text),
                                  Cmd::Write("Main", 2, text),
                                  Cmd::FileLog(strDirect, text)},
                                 Frozen());
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1}));
    HOST_DAY(app, strDay);
    const QByteArray ts = "<stamp>";
    QCOMPARE(MaskStamps(ReadAll(app.logDir() + strDay + QStringLiteral("Main_Log.log"))),
             ts + kSeparator + "\n" + ts + B(" √操作：") + "a\nb\r\nc\rd\n\n" + ts + B(" ×错误：") + "a\nb\r\nc\rd\n\n");
    QCOMPARE(MaskStamps(ReadAll(app.logDir() + QStringLiteral("Main_Error.log"))),
             ts + B(" ×错误：") + "a\nb\r\nc\rd\n\n");
    QCOMPARE(MaskStamps(ReadAll(strDirect)), ts + "  a\nb\r\nc\rd\n\n");
}

// 1 MiB texts go out whole; a huge channel name makes a path no file
// system takes: 0 with "文件打开失败：" and the path, for both of its files.
void TstBadInput::hugeTexts()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString big = QString(1 << 20, QLatin1Char('t'));
#ifdef Q_OS_WIN
    // Windows refuses paths beyond 32767 characters; Wine instead wraps a
    // longer length round (a 16-bit count) and opens a short name.
    const QString bigName = QString(60000, QLatin1Char('n'));
#else
    const QString bigName = QString(1 << 20, QLatin1Char('n'));
#endif
    const QString strDirect = app.appDir() + QStringLiteral("/direct.log");
    const HostResult r = app.run({Cmd::Init("Main"),
                                  Cmd::Write("Main", 4, big),
                                  Cmd::Write("Main", 2, big),
                                  Cmd::FileLog(strDirect, big),
                                  Cmd::Init(bigName),
                                  Cmd::Write(bigName, 2, "x")},
                                 Frozen());
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, (QList<int>{1, 1, 1, 1, 1, 0}));
    const QByteArray bigBytes = big.toLatin1();
    HOST_DAY(app, strDay);
    QCOMPARE(Tails(ReadAll(app.logDir() + strDay + QStringLiteral("Main_Log.log"))),
             (QList<QByteArray>{kSeparator, B(" √操作：") + bigBytes, B(" ×错误：") + bigBytes}));
    QCOMPARE(Tails(ReadAll(app.logDir() + QStringLiteral("Main_Error.log"))),
             QList<QByteArray>{B(" ×错误：") + bigBytes});
    QCOMPARE(Tails(ReadAll(strDirect)), QList<QByteArray>{"  " + bigBytes});
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + app.logDir() + strDay + bigName
                     + QStringLiteral("_Log.log")), 1);
    QCOMPARE(r.count(QStringLiteral("文件打开失败：") + app.logDir() + bigName
                     + QStringLiteral("_Error.log")), 1);
}

// The channel name is the host's own input and goes into the paths
// verbatim: "%1" stays literal, "/" names a subfolder (which is never made),
// ".." climbs out of the day folder. The table gives where the files land.
void TstBadInput::channelNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("logFile");   // relative to the app folder; empty: cannot be opened
    QTest::addColumn<QString>("errFile");
    const QString d = QStringLiteral("Log/@/"); // @: the day folder
    QTest::newRow("%1") << QStringLiteral("%1") << d + QStringLiteral("%1_Log.log")
                        << QStringLiteral("Log/%1_Error.log");
    QTest::newRow("%2%1%3") << QStringLiteral("%2%1%3") << d + QStringLiteral("%2%1%3_Log.log")
                            << QStringLiteral("Log/%2%1%3_Error.log");
    QTest::newRow("spaces") << QStringLiteral(" a b ") << d + QStringLiteral(" a b _Log.log")
                            << QStringLiteral("Log/ a b _Error.log");
    QTest::newRow("non-ASCII") << QStringLiteral("日志é") << d + QStringLiteral("日志é_Log.log")
                               << QStringLiteral("Log/日志é_Error.log");
    QTest::newRow("..") << QStringLiteral("..") << d + QStringLiteral(".._Log.log")
                        << QStringLiteral("Log/.._Error.log");
    QTest::newRow("slash into a missing folder") << QStringLiteral("a/b") << QString() << QString();
    QTest::newRow("leading slash") << QStringLiteral("/abs") << d + QStringLiteral("abs_Log.log")
                                   << QStringLiteral("Log/abs_Error.log");
    QTest::newRow("../up") << QStringLiteral("../up") << QStringLiteral("Log/up_Log.log")
                           << QStringLiteral("up_Error.log");
#ifdef Q_OS_WIN
    // Windows file names take no control characters.
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QString() << QString();
#else
    QTest::newRow("line feed") << QStringLiteral("a\nb") << d + QStringLiteral("a\nb_Log.log")
                               << QStringLiteral("Log/a\nb_Error.log");
#endif
}

void TstBadInput::channelNames()
{
    QFETCH(QString, name);
    QFETCH(QString, logFile);
    QFETCH(QString, errFile);
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({Cmd::Init(name), Cmd::Write(name, 2, "r1")},
                                 Frozen());
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    HOST_DAY(app, strDay);
    logFile.replace(QStringLiteral("@/"), strDay);
    QStringList expected{QStringLiteral("Log/"), QStringLiteral("Log/") + strDay,
                         QFileInfo(app.hostPath()).fileName()};
    if (logFile.isEmpty()) {
        QCOMPARE(r.results, (QList<int>{1, 0}));
        QCOMPARE(r.count(QStringLiteral("文件打开失败：") + app.logDir() + strDay + name
                         + QStringLiteral("_Log.log")), 1);
        QCOMPARE(r.count(QStringLiteral("文件打开失败：") + app.logDir() + name
                         + QStringLiteral("_Error.log")), 1);
    } else {
        QCOMPARE(r.results, (QList<int>{1, 1}));
        QCOMPARE(Tails(ReadAll(app.appDir() + QLatin1Char('/') + logFile)),
                 (QList<QByteArray>{kSeparator, B(" ×错误：r1")}));
        QCOMPARE(Tails(ReadAll(app.appDir() + QLatin1Char('/') + errFile)),
                 QList<QByteArray>{B(" ×错误：r1")});
        expected << logFile << errFile;
    }
    expected.sort();
    // Nothing else is made anywhere in the application folder.
    QCOMPARE(ListTree(app.appDir()), expected);
}

// Every record type at the edges: 1, 2, 4, 5, 6 have their prefixes, every
// other value (0, 3, 7, negative, INT_MIN, INT_MAX) the two spaces, and only
// type 2 reaches the error log.
void TstBadInput::everyLogType()
{
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nDebug=1\n");
    const QList<qint64> types{INT_MIN, qint64(INT_MIN) + 1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                              INT_MAX};
    QStringList script{Cmd::Init("Main")};
    for (qint64 t : types)
        script << Cmd::Write("Main", t, QStringLiteral("t%1").arg(t));
    const HostResult r = app.run(script, Frozen());
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, QVector<int>(types.size() + 1, 1).toList());
    QList<QByteArray> expected{kSeparator};
    for (qint64 t : types) {
        const QByteArray text = "t" + QByteArray::number(t);
        switch (t) {
        case 1: expected << B(" ~调试：") + text; break;
        case 2: expected << B(" ×错误：") + text; break;
        case 4: expected << B(" √操作：") + text; break;
        case 5: expected << B(" *按键：") + text; break;
        case 6: expected << B(" +普通：") + text; break;
        default: expected << "  " + text; break;
        }
    }
    HOST_DAY(app, strDay);
    QCOMPARE(Tails(ReadAll(app.logDir() + strDay + QStringLiteral("Main_Log.log"))), expected);
    QCOMPARE(Tails(ReadAll(app.logDir() + QStringLiteral("Main_Error.log"))),
             QList<QByteArray>{B(" ×错误：t2")});
}

// GetLocalIPFromIni with sizes 0, 1, negative and huge, with and without a
// buffer. The buffer is filled with 0x55 first and shown as far as it goes.
void TstBadInput::localIpBufferSizes_data()
{
    QTest::addColumn<bool>("nullBuffer");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QByteArray>("shown");  // hex of the first min(size, 64) bytes
    const QByteArray ip = QByteArray("10.0.0.1").toHex();
    const bool g = false, n = true;
    QTest::newRow("0") << g << qint64(0) << -1 << QByteArray();
    QTest::newRow("-1") << g << qint64(-1) << -1 << QByteArray();
    QTest::newRow("INT_MIN") << g << qint64(INT_MIN) << -1 << QByteArray();
    QTest::newRow("1") << g << qint64(1) << -3 << QByteArray("55");
    QTest::newRow("8, as long as the text") << g << qint64(8) << -3 << QByteArray(16, '5');
    QTest::newRow("9") << g << qint64(9) << 1 << ip + "00";
    QTest::newRow("INT_MAX") << g << qint64(INT_MAX) << 1 << ip + "00" + QByteArray(110, '5');
    QTest::newRow("null, 0") << n << qint64(0) << -1 << QByteArray();
    QTest::newRow("null, -1") << n << qint64(-1) << -1 << QByteArray();
    QTest::newRow("null, 1") << n << qint64(1) << -2 << QByteArray("55");
    QTest::newRow("null, INT_MAX") << n << qint64(INT_MAX) << -2 << QByteArray(128, '5');
}

void TstBadInput::localIpBufferSizes()
{
    QFETCH(bool, nullBuffer);
    QFETCH(qint64, size);
    QFETCH(int, rc);
    QFETCH(QByteArray, shown);
    HostApp app;
    QVERIFY(app.isValid());
    app.writeIni("[system]\nLocalIP=10.0.0.1\n");
    HostApp bare;   // no address configured
    QVERIFY(bare.isValid());
    const QString line = nullBuffer ? Cmd::GetIpNull(size) : Cmd::GetIp(size);
    const HostResult r = app.run({line});
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.resultLines, QStringList{QStringLiteral("%1 ").arg(rc) + QString::fromLatin1(shown)});
    // Without an address: the size and pointer checks first, then 0.
    const HostResult rb = bare.run({line});
    const int rcBare = rc == 1 || rc == -3 ? 0 : rc;
    const QByteArray shownBare = rc == 1 || rc == -3 ? QByteArray(shown.size(), '5') : shown;
    QCOMPARE(rb.resultLines, QStringList{QStringLiteral("%1 ").arg(rcBare) + QString::fromLatin1(shownBare)});
}

QTEST_GUILESS_MAIN(TstBadInput)
#include "tst_badinput.moc"
