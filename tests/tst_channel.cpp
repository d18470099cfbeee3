// Channel logging through the six functions: registration, the operation
// log's bytes in both variants, roll-over, day switch, result codes.
#include "hostrun.h"

#include <QtTest>

class TstChannel : public QObject
{
    Q_OBJECT

private slots:
    void freshDayFileBytes();
};

// A channel's first two records: the separator line and two record lines,
// all from the clock, each ended by one line feed.
void TstChannel::freshDayFileBytes()
{
    if (!HaveFakeTime())
        QSKIP("faketime is not installed");
    HostApp app;
    QVERIFY(app.isValid());
    const HostResult r = app.run({QStringLiteral("init\tMain"),
                                  QStringLiteral("write\tMain\t4\tabc"),
                                  QStringLiteral("write\tMain\t6\txyz")},
                                 QStringLiteral("@2021-03-05 09:15:02"));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.results, (QList<int>{1, 1, 1}));
    const QByteArray data = ReadAll(app.logDir() + QStringLiteral("2021-03-05/Main_Log.log"));
    const QList<QByteArray> lines = data.split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[3].isEmpty());
    QRegularExpression stamp(QStringLiteral("^2021-03-05 09:15:0\\d:\\d\\d\\d"));
    QVERIFY2(stamp.match(QString::fromUtf8(lines[0])).hasMatch(), lines[0].constData());
    QCOMPARE(lines[0].size() + 1, 113);
    QCOMPARE(lines[0].mid(23), QByteArray(" ") + QByteArray(88, '='));
    QCOMPARE(lines[1].left(23), lines[0].left(23));
    QCOMPARE(QString::fromUtf8(lines[1].mid(23)), QStringLiteral(" √操作：abc"));
    QCOMPARE(QString::fromUtf8(lines[2].mid(23)), QStringLiteral(" +普通：xyz"));
}

QTEST_GUILESS_MAIN(TstChannel)
#include "tst_channel.moc"
