// clock.h -- private: one reading of the local clock as the three strings
// every writer uses.
#ifndef ZARNQLOG_CLOCK_H
#define ZARNQLOG_CLOCK_H

#include <QString>
#include <QStringView>

namespace zql {

// strDate "yyyy-MM-dd", strTime "hh点mm分ss秒", strDateTime
// "yyyy-MM-dd hh:mm:ss:zzz", all from one reading; *pnSec (when given)
// receives that reading's second since the epoch.
void ReadClock(QString &strDate, QString &strTime, QString &strDateTime, qint64 *pnSec = nullptr);

// Only the time stamp "yyyy-MM-dd hh:mm:ss:zzz".
QString ReadClockDateTime();

// The same reading without building strings, for the record path. The
// views point into the reading itself (a copy of the cache, so that a
// message handler that logs meanwhile cannot change them) or, when the
// cache cannot serve, into its strings.
struct ClockReading {
    QStringView date, time, stamp;
    qint64 nSec = 0;
    char16_t szDate[10], szTime[9], szStamp[23];
    QString strDate, strTime, strStamp; // when the cache cannot serve
};
void ReadClock(ClockReading &r);

} // namespace zql

#endif // ZARNQLOG_CLOCK_H
