// emit.cpp -- filters, the output's forms and -n.
#include "emit.h"

#include <QDateTime>
#include <QLocale>
#include <QSysInfo>
#include <QTextCodec>

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zqlr {

namespace {

// 0: as it is; 1: escaped; 2: the first byte of a character beyond ASCII.
struct EscapeTable {
    // Indexed by byte value: a line feed gives 1, 'a' gives 0, 0xE4 gives 2. DEL (0x7F) gives 0,
    // so it passes through EscapeJson and is left to EscapeJsonForTerminal.
    unsigned char c[256];
    EscapeTable()
    {
        for (int i = 0; i < 256; ++i)
            c[i] = i < 0x20 || i == '"' || i == '\\' ? 1 : i >= 0x80 ? 2 : 0;
    }
};
const EscapeTable kEscape;

// The length of the well-formed UTF-8 character at p (at most n bytes), 0
// when there is none.
inline int Utf8Len(const unsigned char *p, qint64 n)
{
    // The first byte is read before n is looked at, so n must be at least 1.
    const unsigned char c = p[0];
    if (c >= 0xE0 && c <= 0xEF && n >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        // Three bytes (CJK): neither overlong nor a surrogate.
        const unsigned int u = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        // E0 80 80 decodes to 0, an overlong form, and ED A0 80 to 0xD800, a surrogate; both give
        // 0.
        return u >= 0x800 && (u < 0xD800 || u > 0xDFFF) ? 3 : 0;
    }
    // Leads C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF)
        return n >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c >= 0xF0 && c <= 0xF4 && n >= 4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
        // The lead F4 can still go past the last code point: F4 90 80 80 decodes to 0x110000 and
        // gives 0.
        const unsigned int u = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        return u >= 0x10000 && u <= 0x10FFFF ? 4 : 0;
    }
    // ASCII, a lone continuation byte and a character cut off by the end of the input arrive here
    // too; callers then handle a single byte.
    return 0;
}

// One character's escaped form at d; its length.
inline int Escape(unsigned char c, char *d)
{
    switch (c) {
    case '"': d[0] = '\\'; d[1] = '"'; return 2;
    case '\\': d[0] = '\\'; d[1] = '\\'; return 2;
    case '\n': d[0] = '\\'; d[1] = 'n'; return 2;
    case '\r': d[0] = '\\'; d[1] = 'r'; return 2;
    case '\t': d[0] = '\\'; d[1] = 't'; return 2;
    default: {
        static const char hex[] = "0123456789abcdef";
        d[0] = '\\'; d[1] = 'u'; d[2] = '0'; d[3] = '0'; d[4] = hex[c >> 4]; d[5] = hex[c & 15];
        return 6;
    }
    }
}

// U+FFFD in UTF-8, three bytes, put in place of each byte that is not part of a well-formed
// character.
const char kReplacement[] = "\xEF\xBF\xBD";

// The result includes its quotes, so callers can join it into an object as it is.
QByteArray JsonString(const QString &s)
{
    QByteArray out = "\"";
    const QByteArray u = s.toUtf8();
    AppendJsonEscaped(u.constData(), u.size(), &out);
    out += '"';
    return out;
}

// Fills sz from its end, lowest digit first; the do loop makes 0 come out as "0". n must not be
// negative. 24 bytes hold the 19 digits of the largest qint64.
void AppendNumber(qint64 n, QByteArray *pOut)
{
    char sz[24];
    int i = sizeof(sz);
    do {
        sz[--i] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    pOut->append(sz + i, int(sizeof(sz)) - i);
}

// Digits(9) is 1 and Digits(10) is 2; appendJson uses it to see whether a count of parts fits the
// width it reserved.
int Digits(qint64 n)
{
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

} // namespace

// Returns the end of what it wrote. The caller provides 6 * n + 16 bytes at d, not overlapping the
// input. Two stages take turns: blocks of sixteen while the text needs no change, then single
// characters from the byte where a block stopped until plain ASCII returns.
char *EscapeJson(const char *p, qint64 n, char *d)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
    const unsigned char *e = s + n;
    for (;;) {
#ifdef __SSE2__
        // Sixteen bytes at a time up to the next one that needs escaping (a
        // quote, a backslash, a control character); characters beyond
        // ASCII are checked in passing.
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
        const __m128i zero = _mm_setzero_si128();
        while (e - s >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            // The comparison is signed, so bytes from 0x80 up count as negative and would also be
            // below a space; masking out the negative ones leaves 0x00 to 0x1F.
            const __m128i control = _mm_andnot_si128(_mm_cmplt_epi8(v, zero), _mm_cmplt_epi8(v, space));
            const int nEscape = _mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control));
            // Bit i is set when byte i has its top bit set, that is, when it is not ASCII.
            const int nHigh = _mm_movemask_epi8(v);
            // Stored before it is known how much of the block is good: d moves on only past the
            // accepted bytes, and later writes cover the rest.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
            if ((nEscape | nHigh) == 0) {
                s += 16;
                d += 16;
                continue;
            }
            if (nEscape == 0) {
                // Only characters beyond ASCII: well-formed when every
                // continuation byte is one its lead byte calls for. A
                // character that reaches past the block starts the next
                // one; the bytes that need a closer look (overlong and
                // surrogate forms, bytes never in UTF-8) are looked at below.
                auto in = [&](unsigned char a, unsigned char b) {
                    // Tests a <= byte <= b without an unsigned comparison: after subtracting a
                    // with wrap-around, the saturating subtraction of b - a leaves zero just for
                    // bytes in the range. For C2 to DF, D0 gives 0E and then 0, while C1 gives FF
                    // and then E2.
                    return _mm_movemask_epi8(_mm_cmpeq_epi8(
                        _mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(char(a))), _mm_set1_epi8(char(b - a))), zero));
                };
                // E0, ED, F0 and F4 are left out of the lead masks because their second byte has a
                // narrower range than 80 to BF. A block holding one fails the next test and goes
                // to Utf8Len.
                const int nCont = in(0x80, 0xBF), nLead2 = in(0xC2, 0xDF), nLead3 = in(0xE1, 0xEC) | in(0xEE, 0xEF),
                          nLead4 = in(0xF1, 0xF3);
                if ((nHigh & ~(nCont | nLead2 | nLead3 | nLead4)) == 0) {
                    // Leads whose character runs past byte 15: a two-byte lead at 15, a three-byte
                    // lead from 14, a four-byte lead from 13. With a three-byte lead at 14, nCut
                    // is 14 and the next block begins on that lead.
                    const unsigned nCross = unsigned((nLead2 & 0x8000) | (nLead3 & 0xC000) | (nLead4 & 0xE000));
                    const int nCut = nCross ? __builtin_ctz(nCross) : 16;
                    const unsigned nIn = (1u << nCut) - 1;
                    // The positions where a continuation byte must stand: a three-byte lead at bit
                    // 4 asks for bits 5 and 6. Comparing this with nCont below the cut finds both
                    // missing and stray continuation bytes.
                    const unsigned nWant = unsigned(nLead2 << 1) | unsigned(nLead3 << 1) | unsigned(nLead3 << 2)
                                           | unsigned(nLead4 << 1) | unsigned(nLead4 << 2) | unsigned(nLead4 << 3);
                    // ... and no character before the cut reaches into it.
                    if (nCut > 0 && (nWant & nIn) == (unsigned(nCont) & nIn) && !(nWant & (1u << nCut))) {
                        s += nCut;
                        d += nCut;
                        continue;
                    }
                }
            }
            // Up to the first byte that needs escaping (or the block's end),
            // where every character beyond ASCII is well-formed.
            const unsigned char *stop = s + __builtin_ctz(unsigned(nEscape | 0x10000));
            // The extra bit 16 makes the count 16 when no bit of the block is set, and keeps
            // __builtin_ctz from being given 0, for which it is undefined. The bytes before t are
            // ASCII that needs nothing and are already stored.
            const unsigned char *t = std::min(stop, s + __builtin_ctz(unsigned(nHigh | 0x10000)));
            bool bBad = false;
            while (t < stop) {
                if (*t < 0x80) {
                    ++t;
                    continue;
                }
                // The length is checked against the whole input and not the block, so t may end up
                // to three bytes past the block; those bytes are not stored yet and are copied
                // below.
                const int nLen = Utf8Len(t, e - t);
                if (!nLen) {
                    bBad = true;
                    break;
                }
                t += nLen;
            }
            if (t > s + 16) // a character reaching past the block
                std::memcpy(d + 16, s + 16, size_t(t - (s + 16)));
            // Nothing was escaped up to t, so input and output advance by the same number of
            // bytes. s must change last, because the distance is measured from it.
            d += t - s;
            s = t;
            if (bBad || nEscape)
                break; // the byte at s is for the loop below
        }
#endif
        if (s >= e)
            break;
        // Characters one by one until ASCII that needs nothing comes again.
        do {
            const unsigned char c = *s;
            const unsigned char k = kEscape.c[c];
            if (k == 0) {
                *d++ = char(c);
                ++s;
                // Back to the outer loop, which tries blocks again. With fewer than sixteen bytes
                // left, each plain byte takes one turn of that loop.
                break;
            }
            if (k == 1) {
                d += Escape(c, d);
                ++s;
            } else if (const int nLen = Utf8Len(s, e - s)) {
                std::memcpy(d, s, size_t(nLen));
                d += nLen;
                s += nLen;
            } else {
                // Only one byte is skipped, and the next is judged afresh: E4 B8 followed by 'a'
                // gives two replacement characters and then the 'a'.
                std::memcpy(d, kReplacement, 3);
                d += 3;
                ++s;
            }
        } while (s < e);
    }
    return d;
}

void AppendJsonEscaped(const char *p, qint64 n, QByteArray *pOut)
{
    // Room for the worst (six bytes a byte, and a store of 16), given back.
    const int nOld = pOut->size();
    pOut->resize(int(nOld + 6 * n + 16));
    // The pointer is taken after the resize, which may have moved the buffer. For the same reason
    // p must not point into *pOut.
    char *d = EscapeJson(p, n, pOut->data() + nOld);
    pOut->resize(int(d - pOut->constData()));
}

// Makes m_hour describe the hour of this stamp. Its first 13 characters, date and hour, are the
// key; an hour met before comes from m_hours, and a new one is worked out with QDateTime. Hours
// that turn out not valid are stored too, so they are worked out once.
void IsoClock::lookUp(std::string_view stamp)
{
    const QByteArray key(stamp.data(), 13);
    auto it = m_hours.constFind(key);
    if (it != m_hours.cend()) {
        m_hour = *it;
        return;
    }
    Hour h;
    std::memcpy(h.key, stamp.data(), 13);
    // Reads n characters from position i as a decimal number. They are taken to be digits; only
    // the resulting values are checked.
    auto num = [&](int i, int n) {
        int v = 0;
        for (int k = i; k < i + n; ++k)
            v = v * 10 + (stamp[size_t(k)] - '0');
        return v;
    };
    const QDate date(num(0, 4), num(5, 2), num(8, 2));
    const int nHour = num(11, 2);
    if (date.isValid() && nHour <= 23) {
        h.bValid = true;
        // The hour is uniform when its first and last millisecond have the same offset and
        // QDateTime kept the wall time it was given, which it may not do for an hour skipped by a
        // clock change. Times in a uniform hour can then be found by adding to nStartMs.
        const QDateTime a(date, QTime(nHour, 0, 0, 0)), b(date, QTime(nHour, 59, 59, 999));
        if (a.isValid() && b.isValid() && a.offsetFromUtc() == b.offsetFromUtc() && a.time() == QTime(nHour, 0)
            && b.time() == QTime(nHour, 59, 59, 999)) {
            h.bUniform = true;
            h.nStartMs = a.toMSecsSinceEpoch();
            const int nOff = a.offsetFromUtc();
            // The sign is taken off before dividing so that the minutes stay positive: -12600
            // seconds gives 210 minutes and "-03:30".
            const int nAbs = qAbs(nOff) / 60;
            std::snprintf(h.offset, sizeof(h.offset), "%c%02d:%02d", nOff < 0 ? '-' : '+', nAbs / 60 % 100, nAbs % 60);
        }
    }
    m_hours.insert(key, h);
    m_hour = h;
}

// Besides checking the stamp, this leaves m_hour set to its hour, and write() and utcMs() read
// m_hour straight afterwards. The size is checked first because the rest reads at fixed positions.
inline bool IsoClock::validAt(std::string_view stamp)
{
    if (stamp.size() != size_t(kStampLen))
        return false;
    // Records in the same hour as the one before cost just this comparison.
    if (std::memcmp(stamp.data(), m_hour.key, 13) != 0)
        lookUp(stamp);
    const int nMin = (stamp[14] - '0') * 10 + (stamp[15] - '0');
    const int nSec = (stamp[17] - '0') * 10 + (stamp[18] - '0');
    return m_hour.bValid && nMin <= 59 && nSec <= 59;
}

// Writes the local time in ISO form with its offset, 29 bytes without a closing zero, and returns
// the new end. For a stamp that is no valid time it writes nothing and returns d, so the JSON
// value becomes an empty string.
char *IsoClock::write(std::string_view stamp, char *d)
{
    if (!validAt(stamp))
        return d;
    if (m_hour.bUniform) {
        // The digits already stand where ISO wants them, so only two separators change:
        // 14:07:09:123 becomes 14:07:09.123, followed by the hour's offset.
        std::memcpy(d, stamp.data(), 23);
        d[10] = 'T';
        d[19] = '.';
        std::memcpy(d + 23, m_hour.offset, 6);
        return d + 29;
    }
    // An hour in which the offset changes: this record's own.
    const QDateTime dt = QDateTime::fromString(QString::fromLatin1(stamp.data(), kStampLen),
                                               QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
    if (!dt.isValid())
        return d;
    const int nOff = dt.offsetFromUtc();
    const int nAbs = qAbs(nOff) / 60;
    // Cut to 23 characters so that, with the six of the offset, the 29 bytes the caller set aside
    // are enough.
    const QByteArray t = QLocale::c().toString(dt, QStringLiteral("yyyy-MM-dd'T'hh:mm:ss.zzz")).toLatin1().left(23);
    std::memcpy(d, t.constData(), size_t(t.size()));
    d += t.size();
    // Formatted beside the output because snprintf adds a zero byte, which would be a thirtieth.
    char sz[8];
    std::snprintf(sz, sizeof(sz), "%c%02d:%02d", nOff < 0 ? '-' : '+', nAbs / 60 % 100, nAbs % 60);
    std::memcpy(d, sz, 6);
    return d + 6;
}

// Like write(), but converted to UTC. writeUtcStamp gives the 23 characters in the log's own form,
// and the two separators that differ are then replaced.
char *IsoClock::writeUtc(std::string_view stamp, char *d)
{
    if (!writeUtcStamp(stamp, d))
        return d;
    d[10] = 'T';
    d[19] = '.';
    std::memcpy(d + 23, "+00:00", 6);
    return d + 29;
}

// Milliseconds since the epoch for a local stamp; *pnMs is left alone when the result is false. In
// a uniform hour it is plain arithmetic: 14:07:09:123 lies 420000 + 9000 + 123 = 429123 ms after
// nStartMs.
bool IsoClock::utcMs(std::string_view stamp, qint64 *pnMs)
{
    if (!validAt(stamp))
        return false;
    if (m_hour.bUniform) {
        auto num = [&](int i, int n) {
            int v = 0;
            for (int k = i; k < i + n; ++k)
                v = v * 10 + (stamp[size_t(k)] - '0');
            return v;
        };
        *pnMs = m_hour.nStartMs + num(14, 2) * 60000 + num(17, 2) * 1000 + num(20, 3);
        return true;
    }
    const QDateTime dt = QDateTime::fromString(QString::fromLatin1(stamp.data(), kStampLen),
                                               QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
    if (!dt.isValid())
        return false;
    *pnMs = dt.toMSecsSinceEpoch();
    return true;
}

// Writes exactly the stamp's 23 characters, with no closing zero, and touches d only once nothing
// can fail any more. appendStyled relies on this when it overwrites the stamp in place: on false
// the local one stays.
bool IsoClock::writeUtcStamp(std::string_view stamp, char *d)
{
    qint64 nMs = 0;
    if (!utcMs(stamp, &nMs))
        return false;
    // The civil date of a day number (days since 1970-01-01), proleptic
    // Gregorian, in integers.
    qint64 nDays = nMs >= 0 ? nMs / 86400000 : -((-nMs + 86399999) / 86400000);
    // The day was rounded down, also before the epoch, so this is never negative: for nMs = -1 the
    // day is -1 and nInDay is 86399999, the last millisecond of that day.
    const qint64 nInDay = nMs - nDays * 86400000;
    // Moves the origin to 1 March of year 0. With years that begin in March the leap day comes
    // last, and the month lengths before it do not depend on the year.
    nDays += 719468;
    // An era is 400 years, 146097 days, after which the calendar repeats. Subtracting 146096 first
    // rounds down for negative days.
    const qint64 nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    const qint64 nDoe = nDays - nEra * 146097;
    // The year in the era, 0 to 399, with leap days taken out before dividing: day 1460, the leap
    // day that ends the fourth year, gives 1459 / 365 = 3 and not 4.
    const qint64 nYoe = (nDoe - nDoe / 1460 + nDoe / 36524 - nDoe / 146096) / 365;
    const qint64 nDoy = nDoe - (365 * nYoe + nYoe / 4 - nYoe / 100);
    // Months count from March = 0, and five of them in a row from there have 153 days. Day 31
    // gives 157 / 153 = 1, April, and the next line then gives day 1.
    const qint64 nMp = (5 * nDoy + 2) / 153;
    const int nDay = int(nDoy - (153 * nMp + 2) / 5 + 1);
    const int nMonth = int(nMp < 10 ? nMp + 3 : nMp - 9);
    // January and February belong to the year that began the March before, so they need one more.
    const qint64 nYear = nYoe + nEra * 400 + (nMonth <= 2);
    // The form has room for four digits of the year.
    if (nYear < 0 || nYear > 9999)
        return false;
    const int v[7] = {int(nYear), nMonth, nDay, int(nInDay / 3600000), int(nInDay / 60000 % 60),
                      int(nInDay / 1000 % 60), int(nInDay % 1000)};
    static const int kAt[7] = {0, 5, 8, 11, 14, 17, 20};
    static const int kWidth[7] = {4, 2, 2, 2, 2, 2, 3};
    // Each field is filled from its last digit back, which gives the leading zeros.
    for (int i = 0; i < 7; ++i)
        for (int k = kWidth[i] - 1, n = v[i]; k >= 0; --k, n /= 10)
            d[kAt[i] + k] = char('0' + n % 10);
    d[4] = d[7] = '-';
    d[10] = ' ';
    d[13] = d[16] = d[19] = ':';
    return true;
}

// Everything that is the same for each record is worked out here once, including the escaped host
// name. 106 is the registered MIB number of UTF-8. m_bUtf8Out is computed from m_out, so m_out has
// to be declared before it in the class.
Formatter::Formatter(const Options &o)
    : m_bJson(o.bJson), m_bLead(o.bAll || o.names.size() > 1), m_nMaxRecord(o.nMaxRecord), m_bUtc(o.bUtc),
      m_bEscape(o.bEscape), m_bColour(o.bColour), m_bStyled(o.bUtc || o.bEscape || o.bColour),
      m_host(JsonString(QSysInfo::machineHostName())), m_out(QTextCodec::codecForLocale()),
      m_bUtf8Out(m_out->mibEnum() == 106)
{
}

// The pieces are built at a file's first record and kept in its FileMeta, so later changes to the
// name or channel do not show in them. They depend on this formatter's options, and the reference
// is good as long as the FileMeta lives.
const FileStrings &Formatter::stringsOf(const FileMeta *m)
{
    FileStrings &fs = m->strings;
    if (!fs.bMade) {
        // The JSON pieces begin and end inside a string: this one starts with the quote that
        // closes the text and ends with the one that opens type_name; jsonTail closes that and
        // opens time_iso.
        fs.jsonMiddle = "\",\"file\":" + JsonString(m->cf.strRel) + ",\"type_name\":\"";
        fs.jsonTail = "\",\"channel\":" + JsonString(m->cf.strChannel) + ",\"host\":" + m_host + ",\"time_iso\":\"";
        // With several channels the lines would not say whose they are.
        if (m_bLead)
            fs.plainLead = m_out->fromUnicode(QLatin1Char('[') + m->cf.strChannel + QStringLiteral("] "));
        fs.bMade = true;
    }
    return fs;
}

void Formatter::append(const Record &r, QByteArray *pOut)
{
    if (m_bJson)
        appendJson(r, pOut);
    else
        appendPlain(r, pOut);
}

// The record's lines in the output's codec.
inline void Formatter::appendText(const Record &r, QByteArray *pOut)
{
    // No codec means the file is treated as UTF-8. When file and output agree, the bytes are
    // copied without decoding, so malformed ones come through unchanged.
    QTextCodec *codec = r.pMeta->enc.codec();
    const bool bAsIs = codec ? codec->mibEnum() == m_out->mibEnum() : m_bUtf8Out;
    if (bAsIs) {
        pOut->append(r.raw.data(), int(r.raw.size()));
    } else {
        const QString s = codec ? codec->toUnicode(r.raw.data(), int(r.raw.size()))
                                : QString::fromUtf8(r.raw.data(), int(r.raw.size()));
        pOut->append(m_out->fromUnicode(s));
    }
}

void Formatter::appendPlain(const Record &r, QByteArray *pOut)
{
    if (m_bStyled) {
        appendStyled(r, pOut);
        return;
    }
    pOut->append(stringsOf(r.pMeta).plainLead);
    appendText(r, pOut);
    pOut->append('\n');
}

// A plain record with --utc or for a terminal: the stamp it begins with in
// UTC, control bytes escaped, each line of an error or debug record in
// colour (reset before its line feed, so that a pager or a cut line keeps
// the rest of the screen as it was).
void Formatter::appendStyled(const Record &r, QByteArray *pOut)
{
    QByteArray &text = m_styled;
    text.clear();
    appendText(r, &text);
    // Only a stamp of the record's own: the codecs keep ASCII as it is.
    if (m_bUtc && !r.time.empty() && r.time.data() == r.raw.data() && text.size() >= kStampLen)
        m_clock.writeUtcStamp(r.time, text.data());
    // Type 2 is written in bold red and type 1 in grey; other types get no colour codes at all.
    const char *szColour = !m_bColour ? nullptr : r.nType == 2 ? "\x1b[1;31m" : r.nType == 1 ? "\x1b[90m" : nullptr;
    const char *szReset = "\x1b[0m";
    if (szColour)
        pOut->append(szColour);
    pOut->append(stringsOf(r.pMeta).plainLead);
    // The condition is <= so that an empty text still gives one line, and a text ending in a line
    // feed gives an empty last one, just as appendPlain would. For "ab\ncd" i takes the values 0
    // and 3 and ends at 6. Splitting here also keeps line feeds away from AppendEscaped, which
    // would turn them into \x0a.
    for (int i = 0; i <= text.size();) {
        int j = text.indexOf('\n', i);
        if (j < 0)
            j = text.size();
        if (m_bEscape)
            AppendEscaped(text.constData() + i, j - i, m_bUtf8Out, pOut);
        else
            pOut->append(text.constData() + i, j - i);
        if (szColour)
            pOut->append(szReset);
        pOut->append('\n');
        i = j + 1;
        // The colour is set again only when another line follows, so none is left switched on
        // after the record.
        if (szColour && i <= text.size())
            pOut->append(szColour);
    }
}

// Copies unchanged stretches in one go and writes other bytes as \xNN: ESC becomes \x1b. A tab
// stays as it is.
void AppendEscaped(const char *p, qint64 n, bool bUtf8, QByteArray *pOut)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
    qint64 nRun = 0; // bytes as they are, not yet appended
    for (qint64 i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        // The control characters U+0080 to U+009F, which terminals may act on, are C2 followed by
        // 80 to 9F in UTF-8. In another encoding C2 can be an ordinary character, so the pair is
        // looked for only with bUtf8.
        const bool bC1 = bUtf8 && c == 0xC2 && i + 1 < n && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F;
        if ((c >= 0x20 || c == '\t') && c != 0x7F && !bC1)
            continue;
        pOut->append(p + nRun, int(i - nRun));
        for (int k = 0; k < (bC1 ? 2 : 1); ++k) {
            const char sz[4] = {'\\', 'x', hex[s[i + k] >> 4], hex[s[i + k] & 15]};
            pOut->append(sz, 4);
        }
        // The pair's second byte was written with the first; the loop's own step passes the other
        // one.
        i += bC1 ? 1 : 0;
        nRun = i + 1;
    }
    pOut->append(p + nRun, int(n - nRun));
}

// Works on finished JSON from nFrom on and replaces what JSON allows as it is but a terminal may
// act on: DEL and U+0080 to U+009F. Lower control characters in strings were escaped earlier, and
// the line feeds that end the objects must stay.
void EscapeJsonForTerminal(QByteArray *pBuf, int nFrom)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray &b = *pBuf;
    for (int i = nFrom; i < b.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (c == 0x7F) {
            b.replace(i, 1, "\\u007f", 6);
            // With the loop's own step this passes the six characters just put in. The buffer
            // grows meanwhile, so its size is read again on each turn.
            i += 5;
        } else if (c == 0xC2 && i + 1 < b.size() && static_cast<unsigned char>(b[i + 1]) >= 0x80
                   && static_cast<unsigned char>(b[i + 1]) <= 0x9F) {
            const unsigned char u = static_cast<unsigned char>(b[i + 1]);
            const char sz[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
            b.replace(i, 2, sz, 6);
            i += 5;
        }
    }
}

void AppendChannelList(const QList<ChannelSummary> &channels, const Options &o, QByteArray *pOut)
{
    QTextCodec *out = QTextCodec::codecForLocale();
    for (const ChannelSummary &c : channels) {
        if (o.bJson) {
            // A channel without a day gets a bare null, not a quoted string.
            auto day = [](const QString &s) { return s.isEmpty() ? QByteArray("null") : '"' + s.toLatin1() + '"'; };
            *pOut += "{\"channel\":" + JsonString(c.strName) + ",\"first_day\":" + day(c.strFirstDay)
                     + ",\"last_day\":" + day(c.strLastDay) + ",\"days\":" + QByteArray::number(c.nDays)
                     + ",\"files\":" + QByteArray::number(c.nFiles) + ",\"bytes\":" + QByteArray::number(c.nBytes)
                     + "}\n";
            continue;
        }
        // A name's control characters never reach the columns as they are.
        const QByteArray name = out->fromUnicode(c.strName);
        AppendEscaped(name.constData(), name.size(), out->mibEnum() == 106, pOut);
        auto day = [](const QString &s) { return s.isEmpty() ? QByteArray("-") : s.toLatin1(); };
        *pOut += '\t' + day(c.strFirstDay) + '\t' + day(c.strLastDay) + '\t' + QByteArray::number(c.nDays) + '\t'
                 + QByteArray::number(c.nFiles) + '\t' + QByteArray::number(c.nBytes) + '\n';
    }
    if (o.bEscape && o.bJson)
        EscapeJsonForTerminal(pOut, 0);
}

// Builds the object straight in the output buffer and measures it afterwards. If it is over the
// limit, it is taken out again and its pieces are reused for several shorter objects.
void Formatter::appendJson(const Record &r, QByteArray *pOut)
{
    const FileStrings &fs = stringsOf(r.pMeta);
    // The text as UTF-8: converted from the file's codec where it has another.
    QByteArray converted;
    // text may point into converted, which therefore lives outside the if, up to the end of the
    // method.
    std::string_view text = r.text;
    if (QTextCodec *codec = r.pMeta->enc.codec()) {
        converted = codec->toUnicode(r.text.data(), int(r.text.size())).toUtf8();
        text = std::string_view(converted.constData(), size_t(converted.size()));
    }
    // Written in place, in room for the longest it can be.
    const int nStart = pOut->size();
    const QByteArray &key = r.pMeta->key;
    // The copies below do not check for room, so this sum must cover them all. The literal pieces
    // come to 40 bytes, leaving 24 of the 64 for the type name; 29 is for time_iso and 20 for the
    // digits of nStart. Any key added below must be added here.
    pOut->resize(int(nStart + 64 + qint64(r.time.size()) + 6 * qint64(text.size()) + 16 + fs.jsonMiddle.size()
                     + fs.jsonTail.size() + 29 + key.size() + 20));
    char *d = pOut->data() + nStart;
    auto put = [&d](const char *p, size_t n) {
        std::memcpy(d, p, n);
        d += n;
    };
    // The first four keys keep their order and meaning; the rest follow.
    put("{\"time\":\"", 9);
    put(r.time.data(), r.time.size());
    put("\",\"type\":", 9);
    *d++ = char('0' + qBound(0, r.nType, 9));
    put(",\"text\":\"", 9);
    // Kept as a position and not a pointer, because it is used again after the buffer has been
    // resized.
    const int nTextAt = int(d - pOut->constData());
    d = EscapeJson(text.data(), qint64(text.size()), d);
    const int nTextLen = int(d - pOut->constData()) - nTextAt;
    put(fs.jsonMiddle.constData(), size_t(fs.jsonMiddle.size()));
    static const std::array<size_t, 10> kTypeLen = [] {
        std::array<size_t, 10> a;
        for (int i = 0; i < 10; ++i)
            a[size_t(i)] = std::strlen(TypeName(i));
        return a;
    }();
    // A type outside 0 to 9 is moved to the nearest end, here as for the digit above, so number
    // and name agree and the table index stays in range.
    const int nType = qBound(0, r.nType, 9);
    put(TypeName(nType), kTypeLen[size_t(nType)]);
    put(fs.jsonTail.constData(), size_t(fs.jsonTail.size()));
    d = m_bUtc ? m_clock.writeUtc(r.time, d) : m_clock.write(r.time, d);
    // The id is the file's key and the record's start in it. All parts of a split record carry the
    // same one, which lets a consumer join them.
    put("\",\"id\":\"", 8);
    put(key.constData(), size_t(key.size()));
    *d++ = ':';
    char szNum[24];
    int i = sizeof(szNum);
    qint64 n = r.nStart;
    do {
        szNum[--i] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    put(szNum + i, sizeof(szNum) - size_t(i));
    *d++ = '"';
    // The 2 stands for the closing brace and line feed, which are not written yet; the split below
    // needs the object without them. A limit of 0 or less means none.
    const qint64 nLine = d - pOut->constData() - nStart + 2;
    if (m_nMaxRecord <= 0 || nLine <= m_nMaxRecord) {
        put("}\n", 2);
        pOut->resize(int(d - pOut->constData()));
        if (m_bEscape)
            EscapeJsonForTerminal(pOut, nStart);
        return;
    }
    pOut->resize(int(d - pOut->constData()));

    // Too long: the same object in parts, each with a piece of the text
    // (never within a character or an escape), the same id, and its number.
    const QByteArray head = pOut->mid(nStart, nTextAt - nStart);
    // Everything after the text, from its closing quote to the one that ends the id.
    const QByteArray tail = pOut->mid(nTextAt + nTextLen);
    pOut->truncate(nStart);
    const qint64 nFixed = head.size() + tail.size() + 2;
    QList<QByteArray> parts;
    // The part numbers take room themselves, but their count is known only after splitting. So it
    // starts with one digit: if that gives 12 parts, it splits again with room for two. A piece
    // gets at least 64 bytes, so with a very small limit the lines are longer than the limit.
    for (int nDigits = 1;; ++nDigits) {
        // ,"part":N,"parts":N
        const qint64 nRoom = qMax<qint64>(64, m_nMaxRecord - nFixed - (18 + 2 * nDigits));
        parts.clear();
        parts << QByteArray();
        const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
        const qint64 nText = qint64(text.size());
        QByteArray unit;
        for (qint64 i = 0; i < nText;) {
            unit.clear();
            // The text is cut by source characters, each escaped as a unit. A malformed byte has
            // length 0 here, is taken as one byte, and becomes a replacement character as in
            // EscapeJson.
            const int nLen = kEscape.c[s[i]] == 2 ? Utf8Len(s + i, nText - i) : 1;
            AppendJsonEscaped(text.data() + i, qMax(1, nLen), &unit);
            i += qMax(1, nLen);
            // A part takes at least one unit even if that is over the room, so no empty part comes
            // before it and the loop moves on. An empty text gives a single empty part.
            if (parts.last().size() + unit.size() > nRoom && !parts.last().isEmpty())
                parts << QByteArray();
            parts.last() += unit;
        }
        if (Digits(parts.size()) <= nDigits)
            break;
    }
    for (int k = 0; k < parts.size(); ++k) {
        pOut->append(head);
        pOut->append(parts[k]);
        pOut->append(tail);
        pOut->append(",\"part\":", 8);
        AppendNumber(k + 1, pOut);
        pOut->append(",\"parts\":", 9);
        AppendNumber(parts.size(), pOut);
        pOut->append("}\n", 2);
    }
    if (m_bEscape)
        EscapeJsonForTerminal(pOut, nStart);
}

// Records are held back only when a last-N count is given and the order is not reversed; otherwise
// take() writes them at once. pMatcher may be null, which leaves that filter out.
Emitter::Emitter(const Options &o, Output *pOut, const Matcher *pMatcher)
    : m_o(o), m_pOut(pOut), m_pMatcher(pMatcher), m_fmt(o), m_bHold(o.nLast >= 0 && !o.bReverse)
{
}

bool Emitter::wanted(const Record &r) const
{
    if (!m_o.types.isEmpty() && !m_o.types.contains(r.nType))
        return false;
    if (!m_o.since.isEmpty() || !m_o.until.isEmpty()) {
        // With a time limit set, a record without a full stamp cannot be compared and is left out.
        if (r.time.size() != size_t(kStampLen))
            return false;
        // The fields have fixed widths and run from year to millisecond, so byte order is time
        // order. Both limits are inclusive, as an equal stamp compares as 0.
        if (!m_o.since.isEmpty() && std::memcmp(r.time.data(), m_o.since.constData(), kStampLen) < 0)
            return false;
        if (!m_o.until.isEmpty() && std::memcmp(r.time.data(), m_o.until.constData(), kStampLen) > 0)
            return false;
    }
    if (m_pMatcher && !m_pMatcher->matches(r))
        return false;
    return true;
}

void Emitter::take(const Record &r, const std::shared_ptr<FileMeta> &meta, const Cursor *pCursor)
{
    const bool bWanted = wanted(r);
    if (m_bHold) {
        // Only the last N are kept; where each file stands afterwards is
        // handed on by the caller.
        if (!bWanted || m_o.nLast == 0)
            return;
        m_held.emplace_back(r, meta);
        // With nLast = 3, the fourth wanted record pushes out the first.
        while (int(m_held.size()) > m_o.nLast)
            m_held.pop_front();
        return;
    }
    if (bWanted)
        m_fmt.append(r, &m_pOut->buffer());
    // Also done for records the filters left out, so that the file's position moves past them. It
    // must follow the append, because the cursor stands for everything queued up to this point.
    if (pCursor)
        m_pOut->addCursor(*pCursor);
    m_pOut->maybeFlush();
}

// Call it when the existing records have been read: it writes the held ones, oldest first, and
// from then on take() writes directly. Held records are written nowhere else.
void Emitter::endCatchUp()
{
    m_bHold = false;
    for (const OwnedRecord &h : m_held) {
        m_fmt.append(h.view(), &m_pOut->buffer());
        m_pOut->maybeFlush();
    }
    m_held.clear();
}

} // namespace zqlr
