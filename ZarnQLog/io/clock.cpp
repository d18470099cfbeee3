// clock.cpp -- the clock strings.
//
// Formatting a local time through QDateTime costs far more than the write it
// stamps (the format string is parsed and the C library re-reads the time
// zone at each conversion). Within one second of the epoch every field but
// the milliseconds is the same, and time zone offsets change only at whole
// seconds, so each reader of the clock (a cache of its own, no thread-local
// storage to look up) converts once per second and appends the milliseconds
// itself. The fields are those QDateTime::currentDateTime() shows for the
// reading; the digits are ASCII in every locale (Qt 5 formats with the
// system locale's), so that a log's stamps and folder names read, sort and
// are swept the same everywhere.
#include "clock.h"
#include "platform.h"

#include <QDateTime>
#include <QLocale>

#include <chrono>
#include <climits>
#include <cstring>

namespace zql {
namespace {

constexpr int kDateLen = 10;   // yyyy-MM-dd
constexpr int kTimeLen = 9;    // hh点mm分ss秒
constexpr int kStampLen = 20;  // yyyy-MM-dd hh:mm:ss:

using SecondCache = ClockCache;
static_assert(sizeof(ClockCache::szDate) == kDateLen * 2 && sizeof(ClockCache::szTime) == kTimeLen * 2
              && sizeof(ClockCache::szStamp) == (kStampLen + 3) * 2, "the layout of the strings");

void TwoDigits(char16_t *p, int n)
{
    p[0] = char16_t(u'0' + n / 10);
    p[1] = char16_t(u'0' + n % 10);
}

bool FillCache(SecondCache &c, qint64 nSec)
{
    LocalFields f;
    if (!ToLocalFields(nSec, f) || f.nYear < 1 || f.nYear > 9999)
        return false; // no fixed layout to cache
    char16_t *d = c.szDate; // yyyy-MM-dd
    TwoDigits(d, f.nYear / 100);
    TwoDigits(d + 2, f.nYear % 100);
    d[4] = u'-';
    TwoDigits(d + 5, f.nMonth);
    d[7] = u'-';
    TwoDigits(d + 8, f.nDay);
    char16_t *t = c.szTime; // hh点mm分ss秒
    TwoDigits(t, f.nHour);
    t[2] = u'点';
    TwoDigits(t + 3, f.nMinute);
    t[5] = u'分';
    TwoDigits(t + 6, f.nSecond);
    t[8] = u'秒';
    char16_t *s = c.szStamp; // yyyy-MM-dd hh:mm:ss:
    memcpy(s, c.szDate, sizeof(c.szDate));
    s[10] = u' ';
    TwoDigits(s + 11, f.nHour);
    s[13] = u':';
    TwoDigits(s + 14, f.nMinute);
    s[16] = u':';
    TwoDigits(s + 17, f.nSecond);
    s[19] = u':';
    c.nSec = nSec;
    return true;
}

// Returns the cache for the current reading, or null when it cannot serve;
// *pnMSec receives the reading.
ZQL_HOT SecondCache *Reading(SecondCache &c, qint64 *pnMSec, int *pnMilli)
{
    const qint64 nMSec = QDateTime::currentMSecsSinceEpoch();
    qint64 nSec = nMSec / 1000;
    int nMilli = int(nMSec % 1000);
    if (nMilli < 0) { // before 1970: floor, not truncation
        nMilli += 1000;
        --nSec;
    }
    *pnMSec = nMSec;
    *pnMilli = nMilli;
    if (c.nSec != nSec && !FillCache(c, nSec))
        return nullptr;
    return &c;
}

} // namespace

ZQL_HOT void ReadClock(ClockReading &r, ClockCache &cache)
{
    qint64 nMSec;
    int nMilli;
    if (SecondCache *c = Reading(cache, &nMSec, &nMilli)) {
        static_assert(sizeof(r.szDate) == sizeof(c->szDate) && sizeof(r.szTime) == sizeof(c->szTime)
                      && sizeof(r.szStamp) == sizeof(c->szStamp), "same layout");
        memcpy(r.szDate, c->szDate, sizeof(r.szDate));
        memcpy(r.szTime, c->szTime, sizeof(r.szTime));
        // The milliseconds go into the copy, not the cache: a copy read
        // right after narrow stores to the same bytes waits for them.
        memcpy(r.szStamp, c->szStamp, kStampLen * sizeof(char16_t));
        r.szStamp[kStampLen] = char16_t(u'0' + nMilli / 100);
        r.szStamp[kStampLen + 1] = char16_t(u'0' + nMilli / 10 % 10);
        r.szStamp[kStampLen + 2] = char16_t(u'0' + nMilli % 10);
        r.date = QStringView(r.szDate, kDateLen);
        r.time = QStringView(r.szTime, kTimeLen);
        r.stamp = QStringView(r.szStamp, kStampLen + 3);
        r.nSec = c->nSec;
        r.nMSec = nMSec;
        return;
    }
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(nMSec);
    const QLocale cl = QLocale::c();
    r.strTime = cl.toString(dt, QStringLiteral("hh点mm分ss秒"));
    r.strDate = cl.toString(dt, QStringLiteral("yyyy-MM-dd"));
    r.strStamp = cl.toString(dt, QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
    r.date = r.strDate;
    r.time = r.strTime;
    r.stamp = r.strStamp;
    r.nSec = (nMSec - nMilli) / 1000;
    r.nMSec = nMSec;
}

qint64 MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

QDate Today()
{
    LocalFields f;
    if (ToLocalFields(QDateTime::currentSecsSinceEpoch(), f))
        return QDate(f.nYear, f.nMonth, f.nDay);
    return QDate::currentDate();
}

QString DayName(const QDate &d)
{
    return QLocale::c().toString(d, QStringLiteral("yyyy-MM-dd"));
}

} // namespace zql
