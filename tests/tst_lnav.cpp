// The lnav format (contrib/lnav) on a tree the library wrote: lnav, run
// headless, must find every record of every file, the separator lines
// included, with its time to the millisecond, its level (error for error
// records, debug for debug records, info for the rest), its channel from the
// file name and its text, multi-line texts whole.
#include "hostrun.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#ifndef ZQL_LNAV_DIR
#error "ZQL_LNAV_DIR must name the folder that holds formats/zarnqlog"
#endif

namespace {

struct Rec {
    QString path, time, level, channel, text;
    QString str() const { return path + QLatin1Char(' ') + time + QLatin1Char(' ') + level + QLatin1Char(' ') + channel + QLatin1String(" [") + text + QLatin1Char(']'); }
};

// What the format should make of one file: a line that begins with a time
// stamp begins a record, the lines after it that do not belong to it.
QList<Rec> Expected(const QString &strPath, const QString &strChannel)
{
    static const QRegularExpression reLine(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d):(\\d{3}) (.*)$"));
    static const QRegularExpression rePrefix(QStringLiteral("^([~×√*+])(调试|错误|操作|按键|普通)："));
    QList<Rec> recs;
    QString strText = DecodeLog(ReadAll(strPath));
    if (strText.endsWith(QLatin1Char('\n')))
        strText.chop(1);
    for (const QString &strLine : strText.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = reLine.match(strLine);
        if (!m.hasMatch()) {
            if (!recs.isEmpty())
                recs.last().text += QLatin1Char('\n') + strLine;
            continue;
        }
        Rec r;
        r.path = strPath;
        r.time = m.captured(1) + QLatin1Char('.') + m.captured(2);
        r.channel = strChannel;
        QString strRest = m.captured(3);
        r.level = QStringLiteral("info");
        const QRegularExpressionMatch p = rePrefix.match(strRest);
        if (p.hasMatch()) {
            if (p.captured(1) == QStringLiteral("×"))
                r.level = QStringLiteral("error");
            else if (p.captured(1) == QStringLiteral("~"))
                r.level = QStringLiteral("debug");
            strRest = strRest.mid(p.capturedLength());
        } else if (strRest.startsWith(QLatin1Char(' '))) {
            strRest = strRest.mid(1); // the plain prefix is two spaces
        }
        r.text = strRest;
        recs << r;
    }
    return recs;
}

} // namespace

class TstLnav : public QObject
{
    Q_OBJECT
private slots:
    void recordsOfATree();
};

void TstLnav::recordsOfATree()
{
    const QString strLnav = QStandardPaths::findExecutable(QStringLiteral("lnav"));
    if (strLnav.isEmpty())
        QSKIP("lnav is not installed (scripts/deps test installs it)");

    HostApp app;
    QVERIFY(app.isValid());
    // Debug records in files of their own; a normal and a timed channel,
    // the timed one with an underscore in its name.
    app.writeIni("[system]\nDebug=1\nMergeDebugLog=0\n");
    QStringList script{Cmd::InitEx("Main", 0), Cmd::InitEx("Door_2", 1)};
    const QList<QPair<int, QString>> sent = {
        {4, QStringLiteral("operator pressed Start")}, {6, QStringLiteral("a common record")},
        {2, QStringLiteral("an error")},               {1, QStringLiteral("a debug record")},
        {5, QStringLiteral("F5")},                     {0, QStringLiteral("type 0")},
        {3, QStringLiteral("type 3")},                 {9, QStringLiteral("type 9")},
        {4, QStringLiteral("over\ntwo lines")},        {6, QStringLiteral("   leading spaces")},
    };
    // (Texts that differ by channel: lnav shows one of several files with
    // the same bytes, and the two error logs would be such files.)
    for (const auto &s : sent) {
        script << Cmd::Write("Main", s.first, s.second + QStringLiteral(" (Main)"))
               << Cmd::Write("Door_2", s.first, s.second + QStringLiteral(" (Door_2)"));
        script << Cmd::Sleep(7); // milliseconds that differ, most not 000
    }
    const HostResult hr = app.run(script);
    QCOMPARE(hr.exitCode, 0);

    // Every file of the tree, with the channel the test knows it belongs to.
    QList<Rec> expected;
    QStringList files;
    QDirIterator it(app.logDir(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strPath = QFileInfo(it.next()).absoluteFilePath();
        files << strPath;
    }
    files.sort();
    for (const QString &strPath : files)
        expected << Expected(strPath, QFileInfo(strPath).fileName().startsWith(QStringLiteral("Main_"))
                                          ? QStringLiteral("Main") : QStringLiteral("Door_2"));
    QCOMPARE(files.size(), 6); // each channel: its log, debug and error file
    QVERIFY(files.filter(QRegularExpression(QStringLiteral("Door_2_\\d\\d点\\d\\d分\\d\\d秒_Log_frist\\.log$"))).size() == 1);

    // lnav, headless, in a home of its own.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    QProcess lnav;
    lnav.setProcessEnvironment(env);
    lnav.start(strLnav, QStringList{QStringLiteral("-n"), QStringLiteral("-I"), QStringLiteral(ZQL_LNAV_DIR),
                                    QStringLiteral("-c"),
                                    QStringLiteral(";SELECT log_path, log_time, log_level, channel, text "
                                                   "FROM zarnqlog_records ORDER BY log_path, log_line"),
                                    QStringLiteral("-c"), QStringLiteral(":write-json-to -")}
                            + files);
    QVERIFY(lnav.waitForFinished(60000));
    const QByteArray err = lnav.readAllStandardError();
    QVERIFY2(lnav.exitStatus() == QProcess::NormalExit && lnav.exitCode() == 0, err.constData());
    QJsonParseError jerr;
    const QJsonArray rows = QJsonDocument::fromJson(lnav.readAllStandardOutput(), &jerr).array();
    QVERIFY2(jerr.error == QJsonParseError::NoError, qPrintable(jerr.errorString()));

    QList<Rec> got;
    for (const QJsonValue &v : rows) {
        const QJsonObject o = v.toObject();
        got << Rec{o.value(QStringLiteral("log_path")).toString(), o.value(QStringLiteral("log_time")).toString(),
                   o.value(QStringLiteral("log_level")).toString(), o.value(QStringLiteral("channel")).toString(),
                   o.value(QStringLiteral("text")).toString()};
    }
    for (int i = 0; i < qMax(got.size(), expected.size()); ++i) {
        const QString strGot = i < got.size() ? got[i].str() : QStringLiteral("(none)");
        const QString strWant = i < expected.size() ? expected[i].str() : QStringLiteral("(none)");
        QCOMPARE(strGot, strWant);
    }

    // The tree holds what the checks above must see: separator lines, every
    // level, and milliseconds that are not all zero.
    int nSeparators = 0, nMillis = 0;
    QSet<QString> levels;
    for (const Rec &r : expected) {
        nSeparators += r.text == QString(88, QLatin1Char('='));
        nMillis += !r.time.endsWith(QStringLiteral(".000"));
        levels << r.level;
    }
    QVERIFY(nSeparators >= 2);
    QVERIFY(nMillis >= expected.size() / 2);
    QCOMPARE(levels, (QSet<QString>{QStringLiteral("info"), QStringLiteral("error"), QStringLiteral("debug")}));
}

QTEST_GUILESS_MAIN(TstLnav)
#include "tst_lnav.moc"
