// The direct file log as a host sees it: one time-stamped line per call
// into a file the caller names, its own size cap, its failures, and its
// lock across threads.
#include "hostrun.h"

#include <QtTest>

#include <QHash>
#include <QSet>

class TstFileLog : public QObject
{
    Q_OBJECT

private slots:
    void newFileOneLine();
    void appendsWholeLines();
    void tornEnds_data();
    void tornEnds();
    void pathsAsTheirBytes_data();
    void pathsAsTheirBytes();
    void openFails_data();
    void openFails();
    void cap_data();
    void cap();
    void writeFails_data();
    void writeFails();
    void threadsKeepLinesWhole();
};

namespace {

// One line of the direct file log for text: stamp, two spaces, text, LF.
const QString kLine = QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}  %1\\n$");

bool IsLine(const QByteArray &line, const QString &strText)
{
    return QRegularExpression(kLine.arg(QRegularExpression::escape(strText)))
        .match(DecodeLog(line)).hasMatch();
}

// The lines of data, each with its line feed.
QList<QByteArray> Lines(const QByteArray &data)
{
    QList<QByteArray> out;
    int nFrom = 0;
    while (nFrom < data.size()) {
        int nEnd = data.indexOf('\n', nFrom);
        if (nEnd < 0)
            nEnd = data.size() - 1;
        out << data.mid(nFrom, nEnd - nFrom + 1);
        nFrom = nEnd + 1;
    }
    return out;
}

} // namespace

// A missing file in an existing folder is created and holds exactly the one
// line; the clock stamp is the wall clock's (where faketime can set the
// host's clock), and the channels' log tree is not touched.
void TstFileLog::newFileOneLine()
{
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir())); // as left by an earlier run: load reports nothing
    const QString strPath = app.appDir() + QStringLiteral("/direct.log");
    const QString strText = QStringLiteral("abc 中文");
    const bool bFake = HaveFakeTime();
    const HostResult r = app.run({Cmd::FileLog(strPath, strText)},
                                 bFake ? kRunning : QString());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, QList<int>{1});
    QCOMPARE(r.texts(), QStringList{QStringLiteral("日志文件：") + strPath});
    const QByteArray data = ReadAll(strPath);
    QVERIFY2(IsLine(data, strText), data.constData());
    if (bFake)
        QVERIFY2(data.startsWith("2021-03-05 09:15:0"), data.constData());
    QCOMPARE(data.size(), 23 + 2 + EncodeLog(strText).size() + 1);
    QCOMPARE(ListTree(app.logDir()), QStringList());
}

// An existing file keeps its content and gets whole lines after it: no
// separator line, line feeds only, texts unchanged (also empty ones).
void TstFileLog::appendsWholeLines()
{
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir())); // as left by an earlier run: load reports nothing
    const QString strPath = app.appDir() + QStringLiteral("/direct.log");
    QVERIFY(WriteAll(strPath, "old\n"));
    const QStringList texts{QStringLiteral("one"), QString(), QStringLiteral(" √操作：not a type")};
    QStringList script;
    for (const QString &t : texts)
        script << Cmd::FileLog(strPath, t);
    const HostResult r = app.run(script);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    QCOMPARE(r.texts(), QStringList(QVector<QString>(3, QStringLiteral("日志文件：") + strPath).toList()));

    const QByteArray data = ReadAll(strPath);
    QVERIFY(!data.contains('\r'));
    QVERIFY(!data.contains(QByteArray(88, '='))); // not even the separator's run of '='
    const QList<QByteArray> lines = Lines(data);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("old\n"));
    for (int i = 0; i < texts.size(); ++i)
        QVERIFY2(IsLine(lines[i + 1], texts[i]), lines[i + 1].constData());
}

// A file whose last line was cut short (a writer killed mid-line, or
// anyone's bytes without a line feed) gets a line feed before the next
// record, whether the fragment was there before the first call, came
// between two calls, or the file was replaced meanwhile; the library's own
// lines never get an empty line between them. Steps: "log:T" writes a
// record of text T, "put:B" makes the file hold the bytes B, "add:B"
// appends them. Expected: "=B" is a line of the bytes B as they stand,
// anything else a record of that text.
void TstFileLog::tornEnds_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("fragment before the first call")
        << QStringList{"put:old", "log:one", "log:two"} << QStringList{"=old\n", "one", "two"};
    QTest::newRow("fragment between two calls")
        << QStringList{"log:one", "add:cut", "log:two"} << QStringList{"one", "=cut\n", "two"};
    QTest::newRow("whole line between two calls")
        << QStringList{"log:one", "add:other\n", "log:two"} << QStringList{"one", "=other\n", "two"};
    QTest::newRow("replaced by a longer file without an end")
        << QStringList{"log:one", "put:" + QString(60, QLatin1Char('x')), "log:two"}
        << QStringList{"=" + QString(60, QLatin1Char('x')) + "\n", "two"};
    QTest::newRow("replaced by a shorter file without an end")
        << QStringList{"log:one", "put:x", "log:two"} << QStringList{"=x\n", "two"};
}

void TstFileLog::tornEnds()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir()));
    const QString strPath = app.appDir() + QStringLiteral("/direct.log");
    QStringList script;
    for (const QString &step : steps) {
        const QString arg = step.mid(4);
        if (step.startsWith(QLatin1String("log:")))
            script << Cmd::FileLog(strPath, arg);
        else if (step.startsWith(QLatin1String("put:")))
            script << Cmd::PutFile(strPath, arg.toUtf8());
        else
            script << Cmd::AppendFile(strPath, arg.toUtf8());
    }
    const HostResult r = app.run(script);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1}));
    const QList<QByteArray> lines = Lines(ReadAll(strPath));
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        if (expected[i].startsWith(QLatin1Char('=')))
            QCOMPARE(lines[i], expected[i].mid(1).toUtf8());
        else
            QVERIFY2(IsLine(lines[i], expected[i]), lines[i].constData());
    }
}

// A path of valid UTF-8 names the file of exactly those characters, the
// same whether the library opens it by the caller's bytes or by a string:
// names beyond ASCII, a byte-order mark inside a name, blanks.
void TstFileLog::pathsAsTheirBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("ASCII") << QByteArray("plain.log");
    QTest::newRow("Chinese") << QByteArray("直接日志.log");
    QTest::newRow("four-byte character") << QByteArray("f\xF0\x9F\x98\x80.log");
    QTest::newRow("byte-order mark inside") << QByteArray("a\xEF\xBB\xBF" "b.log");
    QTest::newRow("blanks") << QByteArray(" a b .log");
}

void TstFileLog::pathsAsTheirBytes()
{
    QFETCH(QByteArray, name);
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir()));
    const QByteArray path = app.appDir().toUtf8() + '/' + name;
    const HostResult r = app.run({Cmd::FileLog(Cmd::Bytes(path), "x"), Cmd::FileLog(Cmd::Bytes(path), "y")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1}));
    const QString strPath = QString::fromUtf8(path);
    QCOMPARE(r.texts(), (QStringList{QStringLiteral("日志文件：") + strPath, QStringLiteral("日志文件：") + strPath}));
    QCOMPARE(Tails(ReadAll(strPath)), (QList<QByteArray>{"  x", "  y"}));
    QCOMPARE(QDir(app.appDir()).entryList(QDir::Files).filter(QStringLiteral(".log")).size(), 1);
}

// Nothing opened, nothing made: the two messages, result 0.
void TstFileLog::openFails_data()
{
    QTest::addColumn<QString>("path"); // "@" stands for the application folder
    QTest::newRow("missing folder") << QStringLiteral("@/nodir/x.log");
    QTest::newRow("empty path") << QString();
    QTest::newRow("path is a folder") << QStringLiteral("@/Log");
}

void TstFileLog::openFails()
{
    QFETCH(QString, path);
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir())); // as left by an earlier run: load reports nothing
    path.replace(QLatin1Char('@'), app.appDir());
    const QStringList before = ListTree(app.appDir());
    const HostResult r = app.run({Cmd::FileLog(path, QStringLiteral("abc"))});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, QList<int>{0});
    QCOMPARE(r.texts(), (QStringList{QStringLiteral("日志文件：") + path, QStringLiteral("文件打开失败：") + path}));
    QCOMPARE(r.messages.size(), 2); // no warning of Qt's own either
    QCOMPARE(ListTree(app.appDir()), before);
}

// The cap is tested before the write: at 10485760 bytes or more the file
// is cleared and holds only the new line; below, the line is appended and
// the next call clears it.
void TstFileLog::cap_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("clearedFirst");
    QTest::newRow("10485759") << qint64(10485759) << false;
    QTest::newRow("10485760") << qint64(10485760) << true;
    QTest::newRow("10485761") << qint64(10485761) << true;
}

void TstFileLog::cap()
{
    QFETCH(qint64, size);
    QFETCH(bool, clearedFirst);
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir())); // as left by an earlier run: load reports nothing
    const QString strPath = app.appDir() + QStringLiteral("/big.log");
    QVERIFY(MakeFileOfSize(strPath, size));

    HostResult r = app.run({Cmd::FileLog(strPath, QStringLiteral("first"))});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, QList<int>{1});
    QStringList expected{QStringLiteral("日志文件：") + strPath};
    if (clearedFirst)
        expected << QStringLiteral("清空文件：") + strPath;
    QCOMPARE(r.texts(), expected);
    QByteArray data = ReadAll(strPath);
    if (clearedFirst) {
        QVERIFY2(IsLine(data, QStringLiteral("first")), data.constData());
    } else {
        QCOMPARE(data.size(), size + 23 + 2 + 5 + 1);
        QCOMPARE(data.left(100), QByteArray(99, 'x') + '\n');
        QVERIFY(IsLine(data.mid(int(size)), QStringLiteral("first")));
    }

    r = app.run({Cmd::FileLog(strPath, QStringLiteral("second"))});
    QCOMPARE(r.results, QList<int>{1});
    data = ReadAll(strPath);
    const QList<QByteArray> lines = Lines(data);
    if (clearedFirst) {
        QCOMPARE(r.texts(), QStringList{QStringLiteral("日志文件：") + strPath});
        QCOMPARE(lines.size(), 2);
        QVERIFY(IsLine(lines[0], QStringLiteral("first")));
        QVERIFY(IsLine(lines[1], QStringLiteral("second")));
    } else {
        QCOMPARE(r.texts(), (QStringList{QStringLiteral("日志文件：") + strPath,
                                         QStringLiteral("清空文件：") + strPath}));
        QVERIFY2(IsLine(data, QStringLiteral("second")), data.left(200).constData());
    }
    QVERIFY(!data.contains(QByteArray(88, '='))); // not even the separator's run of '='
}

// A write that fails (a full disk) gives 0 and "写入失败：", also right
// after clearing at the cap, and never leaves part of a line behind.
// limit: the host's file size limit, -1 for none; size: the file's size
// beforehand, -1 for none.
void TstFileLog::writeFails_data()
{
    QTest::addColumn<QString>("path"); // "@" stands for the application folder
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<qint64>("sizeAfter");

    const QStringList failed{QStringLiteral("日志文件："), QStringLiteral("写入失败：")};
    QTest::newRow("/dev/full") << QStringLiteral("/dev/full") << qint64(-1) << qint64(-1) << failed
                               << qint64(0);
    QTest::newRow("no room at all") << QStringLiteral("@/d.log") << qint64(0) << qint64(100) << failed
                                    << qint64(100);
    QTest::newRow("room for part of the line") << QStringLiteral("@/d.log") << qint64(110) << qint64(100)
                                               << failed << qint64(100);
    QTest::newRow("cleared at the cap")
        << QStringLiteral("@/d.log") << qint64(0) << qint64(10485760)
        << QStringList{QStringLiteral("日志文件："), QStringLiteral("清空文件："), QStringLiteral("写入失败：")}
        << qint64(0);
}

void TstFileLog::writeFails()
{
    QFETCH(QString, path);
    QFETCH(qint64, limit);
    QFETCH(qint64, size);
    QFETCH(QStringList, labels);
    QFETCH(qint64, sizeAfter);
    if (path == QLatin1String("/dev/full") && !QFileInfo::exists(path))
        QSKIP("no /dev/full here");
#ifdef Q_OS_WIN
    if (limit >= 0)
        QSKIP("the host caps its file sizes with setrlimit, a POSIX call");
#endif
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir())); // as left by an earlier run: load reports nothing
    path.replace(QLatin1Char('@'), app.appDir());
    if (size >= 0)
        QVERIFY(MakeFileOfSize(path, size));

    QStringList script;
    if (limit >= 0)
        script << Cmd::FSizeLimit(limit);
    script << Cmd::FileLog(path, QStringLiteral("a line of some length"));
    const HostResult r = app.run(script);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results.last(), 0);
    if (limit >= 0)
        QCOMPARE(r.results.first(), 1);
    QStringList expected;
    for (const QString &strLabel : labels)
        expected << strLabel + path;
    QCOMPARE(r.texts(), expected);
    if (size >= 0) {
        QCOMPARE(QFileInfo(path).size(), sizeAfter);
        if (sizeAfter > 0)
            QCOMPARE(ReadAll(path).right(1), QByteArray("\n"));
    }
}

// Several threads, one file, first calls at the same moment: whole lines,
// each call's line once, every thread's lines in its call order, and the
// time stamps never going back.
void TstFileLog::threadsKeepLinesWhole()
{
    HostApp app;
    QVERIFY(app.isValid());
    QVERIFY(QDir().mkpath(app.logDir())); // as left by an earlier run: load reports nothing
    const QString strPath = app.appDir() + QStringLiteral("/threads.log");
    const int nThreads = 8;
    const int nCount = 400;
    const QString strPad(200, QLatin1Char('p'));
    const HostResult r = app.run({Cmd::FileLogThreads(nThreads, nCount, strPath, QStringLiteral("t{t} {i} ") + strPad)});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, QList<int>{nThreads * nCount});
    QCOMPARE(r.count(QStringLiteral("日志文件：") + strPath), nThreads * nCount);

    const QByteArray data = ReadAll(strPath);
    const QList<QByteArray> lines = Lines(data);
    QCOMPARE(lines.size(), nThreads * nCount);
    const QRegularExpression re(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3})  t(\\d+) (\\d+) ")
                                + strPad + QStringLiteral("\\n$"));
    QHash<int, int> next; // thread -> next expected index
    QString strLastStamp;
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch m = re.match(DecodeLog(line));
        QVERIFY2(m.hasMatch(), line.constData());
        QVERIFY2(m.captured(1) >= strLastStamp, line.constData());
        strLastStamp = m.captured(1);
        const int t = m.captured(2).toInt();
        QVERIFY(t >= 0 && t < nThreads);
        QCOMPARE(m.captured(3).toInt(), next.value(t));
        next[t] = next.value(t) + 1;
    }
    for (int t = 0; t < nThreads; ++t)
        QCOMPARE(next.value(t), nCount);
}

QTEST_GUILESS_MAIN(TstFileLog)
#include "tst_filelog.moc"
