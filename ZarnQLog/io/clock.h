// clock.h -- private: one reading of the local clock as the three strings
// every writer uses (the channels and the direct file log).
#ifndef ZARNQLOG_CLOCK_H
#define ZARNQLOG_CLOCK_H

#include <QDate>
#include <QString>
#include <QStringView>

#include <climits>

namespace zql {

// One reading of the local clock as the three clock strings: date
// "yyyy-MM-dd", time "hh点mm分ss秒" and stamp "yyyy-MM-dd hh:mm:ss:zzz",
// without building strings on the record path. The views point into the
// reading itself (a copy of the cache, so that a message handler that logs
// meanwhile cannot change them) or, when the cache cannot serve, into its
// strings. nSec is the reading's second since the epoch.
struct ClockReading {
    QStringView date, time, stamp;
    qint64 nSec = 0;
    qint64 nMSec = 0; // the reading itself, ms since the epoch
    char16_t szDate[10], szTime[9], szStamp[23];
    QString strDate, strTime, strStamp; // when the cache cannot serve
};

// The strings of the last second read, kept by whoever reads the clock
// (one thread at a time: a channel's writer, the direct file log).
struct ClockCache {
    qint64 nSec = LLONG_MIN;
    char16_t szDate[10];
    char16_t szTime[9];
    char16_t szStamp[23]; // the last three, the milliseconds, are each reading's own
};

void ReadClock(ClockReading &r, ClockCache &cache);

// Milliseconds on a clock that only ever runs forward (not the wall
// clock): for pauses and retries.
qint64 MonotonicMs();

// Today's local date, read the way the clock strings are (so the same day
// as the day folder a record made now goes to).
QDate Today();
// A day as the day folders name it: yyyy-MM-dd in ASCII digits.
QString DayName(const QDate &d);

} // namespace zql

#endif // ZARNQLOG_CLOCK_H
