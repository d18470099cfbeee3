// logtext.h -- test support: the clock the tests give the host, and the
// lines of the files the library writes.
#ifndef ZQL_TEST_LOGTEXT_H
#define ZQL_TEST_LOGTEXT_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The day the tests set with faketime.
inline const QString kFrozen = QStringLiteral("2021-03-05 09:15:02");   // a clock that stands still
inline const QString kRunning = QStringLiteral("@2021-03-05 09:15:02"); // one that starts there and runs on
inline const QString kDay = QStringLiteral("2021-03-05/");              // its day folder
inline const QByteArray kStamp = "2021-03-05 09:15:02:000";             // every time stamp under kFrozen
// The time of day in the names of backups and timed files.
inline const QString kTimeRe = QStringLiteral("\\d\\d点\\d\\d分\\d\\d秒");

// The separator line, after its time stamp: the library writes it first
// whenever it opens a day file.
inline const QByteArray kSeparator = ' ' + QByteArray(88, '=');
inline const QString kSeparatorText = QString::fromLatin1(kSeparator);

// Where faketime cannot reach the host (a Windows host) it runs on the wall
// clock: Frozen() and Running() are then empty, and Today() is the day
// folder its clock gives ("yyyy-MM-dd/"), to be confirmed by SAME_DAY after
// the run.
QString Frozen();
QString Running();
QString Today();
// Whether a line begins with a time stamp, yyyy-MM-dd hh:mm:ss:zzz in ASCII
// digits.
bool IsStamp(const QByteArray &line);

#define SAME_DAY(strDay) \
    do { \
        if (Today() != (strDay)) \
            QSKIP("the wall clock passed midnight during the test"); \
    } while (false)

// The lines of data without their 23-character time stamps (the empty piece
// after the last line feed left out).
QList<QByteArray> Tails(const QByteArray &data);
// The same for the file at strPath, as text.
QStringList Texts(const QString &strPath);

#endif // ZQL_TEST_LOGTEXT_H
