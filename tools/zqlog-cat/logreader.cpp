// logreader.cpp -- reading a ZarnQLog log tree back.
#include "logreader.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QTextCodec>

#include <algorithm>
#include <cstring>
#include <map>

namespace zqlr {

// The five marked prefixes after the stamp, in one codec, and their types.
struct PrefixTable {
    // An entry stays empty where the codec cannot write that prefix; decodePrefix() passes over
    // entries shorter than two bytes.
    QByteArray bytes[5];
    // Runs in step with bytes and with PrefixText(): index 1 is the error prefix and gives type 2.
    // There is no entry for 0 or 3, which have no marked prefix.
    int nTypes[5] = {1, 2, 4, 5, 6};
};

namespace {

// ASCII digits alone, whatever the locale, since it is used on raw file bytes.
inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The order must stay that of PrefixTable::nTypes, or records would be read with the wrong type.
const QString &PrefixText(int i)
{
    static const QString texts[5] = {
        QStringLiteral(" ~调试："), QStringLiteral(" ×错误："), QStringLiteral(" √操作："),
        QStringLiteral(" *按键："), QStringLiteral(" +普通："),
    };
    return texts[i];
}

const PrefixTable *Utf8Prefixes()
{
    // Built once, on first use, and kept to the end of the program, so an Encoding can hold the
    // bare pointer.
    static const PrefixTable t = [] {
        PrefixTable p;
        for (int i = 0; i < 5; ++i)
            p.bytes[i] = PrefixText(i).toUtf8();
        return p;
    }();
    return &t;
}

// The prefixes in another codec; one a codec that cannot write one never
// matches.
const PrefixTable *PrefixesIn(QTextCodec *codec)
{
    // The lock covers both the lookup and the filling of a new table. The pointer returned is used
    // after the lock is gone, which works because a table sits on the heap and no entry is removed
    // or replaced once filled.
    static QMutex mutex;
    static std::map<QTextCodec *, std::unique_ptr<PrefixTable>> tables;
    QMutexLocker lock(&mutex);
    std::unique_ptr<PrefixTable> &t = tables[codec];
    if (!t) {
        t.reset(new PrefixTable);
        for (int i = 0; i < 5; ++i) {
            // Converting there and back shows whether the codec has all the characters: if one is
            // lost, the text that returns differs and the entry is left empty.
            const QByteArray b = codec->fromUnicode(PrefixText(i));
            t->bytes[i] = codec->toUnicode(b) == PrefixText(i) ? b : QByteArray();
        }
    }
    return t.get();
}

bool IsTimeOfName(const QStringRef &t)
{
    // "hh点mm分ss秒"
    return t.size() == 9 && t.at(0).isDigit() && t.at(1).isDigit() && t.at(2) == QChar(0x70B9)
           && t.at(3).isDigit() && t.at(4).isDigit() && t.at(5) == QChar(0x5206) && t.at(6).isDigit()
           && t.at(7).isDigit() && t.at(8) == QChar(0x79D2);
}

// Strips "_<digits>" from the end: a numbered file's number.
bool StripNumber(QStringRef *s, int *pn = nullptr)
{
    // Walks back over the digits. For "app_Log_12" i stops at 8, the character before it is the
    // underscore, the number is 12 and "app_Log" is left.
    int i = s->size();
    while (i > 0 && s->at(i - 1) >= QLatin1Char('0') && s->at(i - 1) <= QLatin1Char('9'))
        --i;
    // Refused, with *s untouched: no digits at the end, nothing but digits, no underscore before
    // them, or more than nine digits. Nine digits at most keep toInt() within an int.
    if (i == s->size() || i == 0 || s->at(i - 1) != QLatin1Char('_') || s->size() - i > 9)
        return false;
    if (pn)
        *pn = s->mid(i).toInt();
    *s = s->left(i - 1);
    return true;
}

bool StripSuffix(QStringRef *s, QLatin1String suffix)
{
    if (!s->endsWith(suffix))
        return false;
    *s = s->left(s->size() - suffix.size());
    return true;
}

// Strips "_hh点mm分ss秒" from the end.
bool StripTime(QStringRef *s)
{
    // Ten characters go: the underscore and the nine of the time. The size is tested first because
    // at() needs an index inside the string.
    if (s->size() < 10 || s->at(s->size() - 10) != QLatin1Char('_') || !IsTimeOfName(s->right(9)))
        return false;
    *s = s->left(s->size() - 10);
    return true;
}

// Both ends are included and an empty end is open. Comparing as text gives the order of the dates
// because yyyy-MM-dd has a fixed width with the year first.
bool InRange(const QString &strDay, const QString &strFrom, const QString &strTo)
{
    if (!strFrom.isEmpty() && strDay < strFrom)
        return false;
    if (!strTo.isEmpty() && strDay > strTo)
        return false;
    return true;
}

// A name's sort key, which orders records with equal stamps in two files as
// the files were filled: the name without its number or "_frist", then 0
// for "_frist", 1 for none, else the number.
struct SortKey {
    QString strBase;
    // A file without a number counts as the first, so "_2" follows it directly.
    int nNumber = 1;
};

// "app_Log_frist.log", "app_Log.log" and "app_Log_2.log" all get the base "app_Log", with the
// numbers 0, 1 and 2. Since the number is compared as an int, _10 comes after _9, which comparing
// the names as text would reverse.
SortKey KeyOf(const QString &strFile)
{
    SortKey k;
    QStringRef s(&strFile);
    StripSuffix(&s, QLatin1String(".log"));
    int n = 1;
    if (StripNumber(&s, &n))
        k.nNumber = n;
    else if (StripSuffix(&s, QLatin1String("_frist")))
        k.nNumber = 0; // a channel's first timed file, begun before the others of its second
    k.strBase = s.toString();
    // The error file's backups carry their time after "_Error": the error
    // file itself, which goes on after them, sorts after them too.
    if (s.endsWith(QLatin1String("_Error")))
        k.strBase += QChar(0xFFFF);
    return k;
}

} // namespace

// Tests the shape only, not whether the date exists: month 99 passes. At least 24 bytes are
// needed, so a line that ends right after its stamp does not begin a record. The length test must
// come first, as the rest reads up to p[23].
bool StartsRecord(const char *p, qint64 n)
{
    if (n < kStampLen + 1)
        return false;
    // "dddd-dd-dd dd:dd:dd:ddd "
    return p[4] == '-' && p[7] == '-' && p[10] == ' ' && p[13] == ':' && p[16] == ':' && p[19] == ':'
           && p[23] == ' ' && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2]) && IsDigit(p[3]) && IsDigit(p[5])
           && IsDigit(p[6]) && IsDigit(p[8]) && IsDigit(p[9]) && IsDigit(p[11]) && IsDigit(p[12])
           && IsDigit(p[14]) && IsDigit(p[15]) && IsDigit(p[17]) && IsDigit(p[18]) && IsDigit(p[20])
           && IsDigit(p[21]) && IsDigit(p[22]);
}

// Skips the punctuation and appends the 17 digits: "2024-03-05 14:07:09:123" gives
// 20240305140709123. Seventeen digits fit in 64 bits. The caller must have checked the stamp with
// StartsRecord(), as the bytes are taken for digits unseen.
quint64 StampKey(const char *p)
{
    quint64 k = 0;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22})
        k = k * 10 + quint64(p[i] - '0');
    return k;
}

bool IsSeparator(const char *p, qint64 n)
{
    // One space and 88 equals signs, so a separator is exactly 23 + 89 = 112 bytes long. A line
    // with anything more after the signs is an ordinary record.
    static const QByteArray sep = ' ' + QByteArray(88, '=');
    return n == kStampLen + sep.size() && StartsRecord(p, n) && std::memcmp(p + kStampLen, sep.constData(), size_t(sep.size())) == 0;
}

// Decodes each sequence to its code point and then checks the value, which catches what the bit
// patterns alone let through. Empty input and pure ASCII are well-formed.
bool IsUtf8(const char *p, qint64 n)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
    qint64 i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int nMore;
        // The smallest code point that needs this many bytes; a lower value means an overlong
        // form. E0 80 80, for example, decodes to 0, which is below 0x800.
        unsigned int nMin;
        if (c >= 0xC2 && c <= 0xDF) {
            nMore = 1;
            nMin = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            nMore = 2;
            nMin = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            nMore = 3;
            nMin = 0x10000;
        } else {
            return false;
        }
        // The sequence's last byte would lie at or past the end. A character cut off by the end
        // makes the whole input ill-formed, so callers should pass whole lines.
        if (i + nMore >= n)
            return false;
        // Keeps the lead byte's payload: five, four or three bits for one, two or three bytes to
        // follow. C3 97 gives 3, then 3 * 64 + 0x17 = 0xD7.
        unsigned int u = c & (0x3F >> nMore);
        for (int k = 1; k <= nMore; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            u = (u << 6) | (s[i + k] & 0x3F);
        }
        // Besides overlong forms, refuses values past the end of Unicode and the surrogates, which
        // UTF-8 may not encode.
        if (u < nMin || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            return false;
        i += 1 + nMore;
    }
    return true;
}

// "ZQL_LOG_ERROR, 3, plain" gives 2 and 0: words are trimmed and lowered, 3 becomes 0, and a type
// already listed is not added again. A list with no words at all is refused too. After a false
// return *pTypes may hold the types read before the bad word.
bool ParseTypes(const QString &strList, QList<int> *pTypes)
{
    pTypes->clear();
    const QStringList words = strList.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString w : words) {
        w = w.trimmed().toLower();
        if (w.startsWith(QLatin1String("zql_log_")))
            w = w.mid(8);
        else if (w.startsWith(QLatin1String("elt_log_")))
            w = w.mid(8);
        // Stays -1 when neither a number from 0 to 6 nor a known name matches.
        int n = -1;
        bool bNum = false;
        const int v = w.toInt(&bNum);
        if (bNum && v >= 0 && v <= 6)
            n = v == 3 ? 0 : v;
        else if (w == QLatin1String("plain") || w == QLatin1String("all") || w == QLatin1String("file"))
            n = 0;
        else if (w == QLatin1String("debug"))
            n = 1;
        else if (w == QLatin1String("error"))
            n = 2;
        else if (w == QLatin1String("operator"))
            n = 4;
        else if (w == QLatin1String("keydown"))
            n = 5;
        else if (w == QLatin1String("common"))
            n = 6;
        if (n < 0)
            return false;
        if (!pTypes->contains(n))
            pTypes->append(n);
    }
    return !pTypes->isEmpty();
}

// 0, 3 and any other value all read as plain.
const char *TypeName(int nType)
{
    switch (nType) {
    case 1: return "debug";
    case 2: return "error";
    case 4: return "operator";
    case 5: return "keydown";
    case 6: return "common";
    default: return "plain";
    }
}

Encoding::Encoding(const CodecChoice &choice)
{
    QTextCodec *forced = choice.forced;
    // 106 is the registered MIB number of UTF-8. Comparing it rather than the pointer recognises
    // the codec however it was obtained.
    if (forced && forced->mibEnum() == 106) {
        m_state = Utf8;
    } else if (forced) {
        m_state = Other;
        m_other = forced;
    } else {
        // A fallback that is itself UTF-8 counts as none. With m_other null, see() can only decide
        // for UTF-8, even on a line that is not well-formed.
        m_other = choice.fallback && choice.fallback->mibEnum() != 106 ? choice.fallback : nullptr;
    }
    // While undecided the UTF-8 table stands in, so m_table is never null. A codec forced from the
    // start takes its own table here, since see() then returns at once.
    m_table = m_state == Other ? PrefixesIn(m_other) : Utf8Prefixes();
}

// A decision is final: later lines do not change it. Pass a whole line, as the UTF-8 check covers
// all n bytes and not just the first one beyond ASCII.
void Encoding::see(const char *p, qint64 n)
{
    if (m_state != Undecided)
        return;
    for (qint64 i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) >= 0x80) {
            // The line that decides is read with the new table already, provided see() runs before
            // decodePrefix(), as next() arranges.
            m_state = m_other && !IsUtf8(p, n) ? Other : Utf8;
            m_table = m_state == Other ? PrefixesIn(m_other) : Utf8Prefixes();
            return;
        }
    }
}

int Encoding::decodePrefix(const char *p, qint64 n, int *pnPrefix) const
{
    const PrefixTable *t = m_table;
    // p is the space after the stamp. A second space means an unmarked record, so the table is not
    // searched for it.
    if (n >= 2 && p[1] != ' ') {
        for (int i = 0; i < 5; ++i) {
            const QByteArray &b = t->bytes[i];
            // The size test drops the empty entries and makes b.at(1) valid; comparing the second
            // byte first spares most of the full comparisons.
            if (b.size() > 1 && n >= b.size() && b.at(1) == p[1] && std::memcmp(p, b.constData(), size_t(b.size())) == 0) {
                *pnPrefix = b.size();
                return t->nTypes[i];
            }
        }
    }
    // Two spaces for types 0 and 3 (and any other value); a single space
    // is not the library's, but the text is kept all the same.
    *pnPrefix = n >= 2 && p[1] == ' ' ? 2 : 1;
    return 0;
}

QString LogRootFor(const QString &strDir)
{
    QString strRoot = QDir(strDir).absolutePath();
    if (QFileInfo(strRoot + QStringLiteral("/Log")).isDir())
        strRoot += QStringLiteral("/Log");
    // The path may end in a slash already when it is the file system's root. Callers append a day
    // or file name directly, so exactly one is needed here.
    if (!strRoot.endsWith(QLatin1Char('/')))
        strRoot += QLatin1Char('/');
    return strRoot;
}

bool IsDayName(const QString &s)
{
    if (s.size() != 10 || s.at(4) != QLatin1Char('-') || s.at(7) != QLatin1Char('-'))
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s.at(i) < QLatin1Char('0') || s.at(i) > QLatin1Char('9'))
            return false;
    // Refuses dates the calendar does not have: 2024-02-29 is a day name, 2023-02-29 is not.
    return QDate::isValid(s.leftRef(4).toInt(), s.midRef(5, 2).toInt(), s.midRef(8, 2).toInt());
}

// Takes the name apart from its end, so the order of the steps is the reverse of the order in the
// name: ".log", the number, then for an error file the time and "_Error", but for a day's file
// "_frist", "_Log" or "_Debug", and the time last. *pstrKind may be set even when false is
// returned.
bool ParseFileName(const QString &strFile, bool bErrorLog, const QStringList &names, QString *pstrChannel,
                   QString *pstrKind)
{
    QStringRef s(&strFile);
    if (!StripSuffix(&s, QLatin1String(".log")))
        return false;
    StripNumber(&s);
    if (bErrorLog) {
        StripTime(&s);
        if (!StripSuffix(&s, QLatin1String("_Error")) || s.isEmpty())
            return false;
        if (!names.isEmpty() && !names.contains(s))
            return false;
        *pstrChannel = s.toString();
        *pstrKind = QStringLiteral("Error");
        return true;
    }
    StripSuffix(&s, QLatin1String("_frist"));
    if (StripSuffix(&s, QLatin1String("_Log")))
        *pstrKind = QStringLiteral("Log");
    else if (StripSuffix(&s, QLatin1String("_Debug")))
        *pstrKind = QStringLiteral("Debug");
    else
        return false;
    // Kept because a channel's own name may end in something that looks like a time. If names
    // lists that full form it wins over the shortened one, and it is also restored when stripping
    // the time would leave nothing.
    const QStringRef full = s;
    if (!StripTime(&s) || s.isEmpty())
        s = full;
    if (s.isEmpty())
        return false;
    if (names.isEmpty())
        *pstrChannel = s.toString();
    else if (names.contains(full))
        *pstrChannel = full.toString();
    else if (names.contains(s))
        *pstrChannel = s.toString();
    else
        return false;
    return true;
}

bool FileBefore(const ChannelFile &a, const ChannelFile &b)
{
    if (a.strDay != b.strDay)
        return a.strDay < b.strDay;
    // strRel includes the day folder, so only the file name goes to KeyOf().
    const QString fa = QFileInfo(a.strRel).fileName(), fb = QFileInfo(b.strRel).fileName();
    const SortKey ka = KeyOf(fa), kb = KeyOf(fb);
    if (ka.strBase != kb.strBase)
        return ka.strBase < kb.strBase;
    return ka.nNumber < kb.nNumber;
}

QList<ChannelFile> FindInFolder(const QString &strRoot, const QString &strDay, const QStringList &names,
                                bool bErrorLog)
{
    // An empty strDay means the log root itself; strRoot must end with a slash, as LogRootFor()
    // returns it.
    const QString strDir = strDay.isEmpty() ? strRoot : strRoot + strDay + QLatin1Char('/');
    const QStringList entries = QDir(strDir).entryList(QDir::Files, QDir::NoSort);
    // The key is worked out once a file instead of at every comparison of the sort.
    struct Keyed {
        ChannelFile cf;
        SortKey key;
    };
    std::vector<Keyed> found;
    for (const QString &strFile : entries) {
        ChannelFile cf;
        if (!ParseFileName(strFile, bErrorLog, names, &cf.strChannel, &cf.strKind))
            continue;
        cf.strPath = strDir + strFile;
        cf.strRel = strDay.isEmpty() ? strFile : strDay + QLatin1Char('/') + strFile;
        cf.strDay = strDay;
        cf.bErrorLog = bErrorLog;
        found.push_back({cf, KeyOf(strFile)});
    }
    std::sort(found.begin(), found.end(), [](const Keyed &a, const Keyed &b) {
        if (a.key.strBase != b.key.strBase)
            return a.key.strBase < b.key.strBase;
        return a.key.nNumber < b.key.nNumber;
    });
    QList<ChannelFile> out;
    out.reserve(int(found.size()));
    for (const Keyed &k : found)
        out << k.cf;
    return out;
}

QList<ChannelFile> FindChannelFiles(const QString &strRoot, const QStringList &names,
                                    const QString &strFrom, const QString &strTo, bool bErrorLog)
{
    QStringList days = QDir(strRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    days.erase(std::remove_if(days.begin(), days.end(),
                              [&](const QString &d) { return !IsDayName(d) || !InRange(d, strFrom, strTo); }),
               days.end());
    // Sorted as text, which is by date for names IsDayName() accepts. SummarizeChannels() counts
    // days by relying on this order.
    std::sort(days.begin(), days.end());
    QList<ChannelFile> out;
    for (const QString &strDay : days)
        out += FindInFolder(strRoot, strDay, names, false);
    // Error logs belong to no day, so strFrom and strTo do not limit them.
    if (bErrorLog)
        out += FindInFolder(strRoot, QString(), names, true);
    return out;
}

// Files of one channel may be mixed with others', but their days must not go back, or a day would
// be counted twice. The map gives the order by name.
QList<ChannelSummary> SummarizeChannels(const QList<ChannelFile> &files)
{
    std::map<QString, ChannelSummary> byName;
    for (const ChannelFile &cf : files) {
        ChannelSummary &c = byName[cf.strChannel];
        c.strName = cf.strChannel;
        ++c.nFiles;
        FileStat st;
        // A file that cannot be examined, one removed since the listing for instance, still counts
        // as a file but adds no bytes.
        if (StatPath(cf.strPath, &st))
            c.nBytes += st.nSize;
        if (cf.bErrorLog)
            continue;
        // Days come in order.
        if (c.strLastDay != cf.strDay)
            ++c.nDays;
        if (c.strFirstDay.isEmpty())
            c.strFirstDay = cf.strDay;
        c.strLastDay = cf.strDay;
    }
    QList<ChannelSummary> out;
    for (const auto &it : byName)
        out << it.second;
    return out;
}

QByteArray FileKey(const ChannelFile &cf, const QByteArray &head)
{
    const int nLine = head.indexOf('\n');
    // No key can be made yet; the callers store the empty key and try again on a later call.
    if (head.isEmpty())
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(cf.strChannel.toUtf8());
    // A zero byte between the parts keeps channel "ab" with kind "c" apart from "a" with "bc".
    h.addData("\0", 1);
    h.addData(cf.strKind.toLatin1());
    h.addData("\0", 1);
    // A first line still being written is only read without --follow and
    // --state, and only what there is of it can be taken.
    h.addData(head.constData(), int(qMin<qint64>(nLine >= 0 ? nLine : head.size(), kKeyLen)));
    // The first 8 of the hash's 20 bytes, written as 16 hex digits.
    return h.result().left(8).toHex();
}

OwnedRecord::OwnedRecord(const Record &r, const std::shared_ptr<FileMeta> &m)
    : nType(r.nType), nKey(r.nKey), nStart(r.nStart), nEnd(r.nEnd), meta(m)
{
    nRawLen = int(r.raw.size());
    bytes.reserve(nRawLen + kStampLen);
    bytes.append(r.raw.data(), nRawLen);
    // Positions are kept as offsets rather than views, so they stay right when the record is
    // copied or moved.
    nTextAt = int(r.text.data() - r.raw.data());
    // A record without a stamp of its own has its time in the stream's m_lastTime, outside raw. It
    // is then appended: with 40 bytes of raw, nTimeAt is 40 and nTimeLen 23.
    if (!r.time.empty() && r.time.data() >= r.raw.data() && r.time.data() < r.raw.data() + r.raw.size()) {
        nTimeAt = int(r.time.data() - r.raw.data());
    } else {
        nTimeAt = bytes.size();
        bytes.append(r.time.data(), int(r.time.size()));
    }
    nTimeLen = int(r.time.size());
}

// The views point into bytes and pMeta into meta, so the result must not outlive this object or be
// used after it is changed.
Record OwnedRecord::view() const
{
    Record r;
    r.raw = std::string_view(bytes.constData(), size_t(nRawLen));
    r.time = std::string_view(bytes.constData() + nTimeAt, size_t(nTimeLen));
    r.text = std::string_view(bytes.constData() + nTextAt, size_t(nRawLen - nTextAt));
    r.nType = nType;
    r.nKey = nKey;
    r.nStart = nStart;
    r.nEnd = nEnd;
    r.pMeta = meta.get();
    return r;
}

RecordStream::RecordStream(const ChannelFile &file, const CodecChoice &codecs, bool bHoldPartial)
    : RecordStream(std::make_shared<FileMeta>(file, codecs), bHoldPartial)
{
}

RecordStream::RecordStream(const std::shared_ptr<FileMeta> &meta, bool bHoldPartial)
    : m_meta(meta), m_bHoldPartial(bHoldPartial)
{
    // A failure is not reported here: isOpen() tells, and next() then returns false without
    // setting error().
    OpenShared(&m_file, meta->cf.strPath);
}

void RecordStream::seekTo(qint64 nOffset)
{
    // The buffer is emptied and the end-of-file mark cleared. That mark is cleared nowhere else,
    // so a stream that reached the end sees bytes added later only after a seekTo().
    m_nBufAt = nOffset;
    m_nOff = nOffset;
    m_nLen = 0;
    m_bEof = false;
    if (m_file.isOpen())
        m_file.seek(nOffset);
}

void RecordStream::setContext(const QByteArray &time, int nType)
{
    // A time that does not have the stamp's form is dropped, and the key is then 0. The space is
    // added because StartsRecord() asks for the one after the stamp.
    m_lastTime = time.size() == kStampLen && StartsRecord((time + ' ').constData(), kStampLen + 1) ? time : QByteArray();
    m_nLastType = nType;
    m_nLastKey = m_lastTime.isEmpty() ? 0 : StampKey(m_lastTime.constData());
}

QByteArray RecordStream::readAt(qint64 nOffset, qint64 nLen)
{
    if (nLen <= 0 || !m_file.isOpen())
        return QByteArray();
    // From the buffer when it holds them.
    if (nOffset >= m_nBufAt && nOffset + nLen <= m_nBufAt + m_nLen)
        return QByteArray(m_buf.constData() + (nOffset - m_nBufAt), int(nLen));
    // fill() reads on from the file's own position, which must stay at m_nBufAt + m_nLen; it is
    // put back below.
    const qint64 nPos = m_file.pos();
    QByteArray out;
    if (m_file.seek(nOffset))
        out = m_file.read(nLen);
    m_file.seek(nPos);
    return out;
}

// Works on the shared FileMeta and fills in only what is still missing. If no whole line in the
// first 64 KiB holds a byte beyond ASCII, the codec stays undecided and next() goes on looking.
void RecordStream::lookAtHead()
{
    FileMeta &m = *m_meta;
    if (m.enc.state() != Encoding::Undecided && !m.key.isEmpty())
        return;
    const QByteArray head = readAt(0, 65536);
    if (m.key.isEmpty())
        m.key = FileKey(m.cf, head.left(int(kKeyLen)));
    for (int i = 0; i < head.size() && m.enc.state() == Encoding::Undecided;) {
        const int j = head.indexOf('\n', i);
        if (j < 0)
            break; // a line cut short here could be taken for one that is not UTF-8
        m.enc.see(head.constData() + i, j - i);
        i = j + 1;
    }
}

// Any call may move or reallocate the buffer, so pointers from at() do not survive it. False means
// the end, the limit or a read error, and stays so until seekTo().
bool RecordStream::fill()
{
    if (m_bEof || !m_file.isOpen())
        return false;
    // What is consumed goes; the rest moves to the front.
    const qint64 nDrop = m_nOff - m_nBufAt;
    if (nDrop > 0) {
        std::memmove(m_buf.data(), m_buf.constData() + nDrop, size_t(m_nLen - nDrop));
        m_nLen -= nDrop;
        m_nBufAt = m_nOff;
    }
    // Grows only when unconsumed bytes fill it: 64 KiB, then 256 KiB, then doubling. A long record
    // thus ends up whole in one buffer, as its views require.
    if (m_buf.isEmpty())
        m_buf.resize(1 << 16);
    else if (m_nLen == m_buf.size())
        m_buf.resize(m_buf.size() < (1 << 18) ? (1 << 18) : m_buf.size() * 2);
    qint64 nWant = m_buf.size() - m_nLen;
    // The limit is a file offset, so what is already buffered counts towards it. Nothing left to
    // read is treated like the end of the file.
    if (m_nLimit >= 0)
        nWant = qMin(nWant, m_nLimit - (m_nBufAt + m_nLen));
    if (nWant <= 0) {
        m_bEof = true;
        return false;
    }
    const qint64 n = m_file.read(m_buf.data() + m_nLen, nWant);
    if (n <= 0) {
        if (n < 0)
            m_bError = true;
        m_bEof = true;
        return false;
    }
    m_nLen += n;
    return true;
}

// Also used for lines beyond m_nOff: fill() drops only what lies before m_nOff, so nFrom must not
// be less than that.
bool RecordStream::lineAt(qint64 nFrom, qint64 *pnTo, bool *pbWhole)
{
    // Offsets in the file: fill() moves the buffer, never them.
    qint64 nScanned = nFrom;
    for (;;) {
        const qint64 nAvailEnd = m_nBufAt + m_nLen;
        if (nAvailEnd > nScanned) {
            const char *p = m_buf.constData() + (nScanned - m_nBufAt);
            const void *nl = std::memchr(p, '\n', size_t(nAvailEnd - nScanned));
            if (nl) {
                *pnTo = nScanned + (static_cast<const char *>(nl) - p);
                *pbWhole = true;
                return true;
            }
            // Only bytes not yet searched are looked at after the next fill().
            nScanned = nAvailEnd;
        }
        if (!fill()) {
            // Nothing at all after nFrom is the end; otherwise the bytes there are a last line
            // without its line feed, or one cut by the limit.
            if (nAvailEnd <= nFrom)
                return false;
            *pnTo = nAvailEnd;
            *pbWhole = false;
            return true;
        }
    }
}

// Skips separators, takes the first line, then looks ahead line by line until one begins a new
// record. m_nOff moves past the record only at the very end, so when false is returned because a
// line is unfinished, offset() still gives the place to read from again.
bool RecordStream::next(Record *pRec)
{
    if (!m_file.isOpen())
        return false;
    FileMeta &meta = *m_meta;
    if (!m_bHeadSeen) {
        // From the start the lines decide as they come; read from a later
        // place, the file's first lines decide.
        m_bHeadSeen = true;
        if (m_nOff > 0)
            lookAtHead();
    }
    qint64 nTo = 0;
    bool bWhole = false;
    for (;;) {
        if (!lineAt(m_nOff, &nTo, &bWhole))
            return false;
        if (!bWhole && m_bHoldPartial)
            return false;
        if (!IsSeparator(at(m_nOff), nTo - m_nOff))
            break;
        // Separators are consumed for good, even if no record follows yet.
        m_nOff = bWhole ? nTo + 1 : nTo;
    }
    // The record's first line is [m_nOff, nTo); m_nOff stays there until
    // the record is taken, so fill() keeps all of it in the buffer.
    if (meta.enc.state() == Encoding::Undecided)
        meta.enc.see(at(m_nOff), nTo - m_nOff);
    qint64 nLineEnd = nTo;                 // end of its last line
    // For "abc" and a line feed at offset 100, nLineEnd is 103 and nNext 104: raw leaves out the
    // last line feed, nEnd counts it.
    qint64 nNext = bWhole ? nTo + 1 : nTo; // past it
    while (bWhole) {
        qint64 nTo2 = 0;
        bool bWhole2 = false;
        if (!lineAt(nNext, &nTo2, &bWhole2))
            break; // the end, just after a line feed
        const qint64 nLen2 = nTo2 - nNext;
        // A separator begins with a stamp as well, so it ends the record here and the next call
        // skips it.
        if (StartsRecord(at(nNext), nLen2))
            break;
        // A line being written that may still turn out to continue this
        // record: both wait.
        if (!bWhole2 && m_bHoldPartial)
            return false;
        if (meta.enc.state() == Encoding::Undecided)
            meta.enc.see(at(nNext), nLen2);
        nLineEnd = nTo2;
        nNext = bWhole2 ? nTo2 + 1 : nTo2;
        bWhole = bWhole2;
    }

    // Taken only now that the looking ahead is over, since each lineAt() may have moved the
    // buffer.
    const char *p = at(m_nOff);
    const qint64 nRaw = nLineEnd - m_nOff;
    Record &r = *pRec;
    r.pMeta = m_meta.get();
    r.nStart = m_nOff;
    r.nEnd = nNext;
    r.raw = std::string_view(p, size_t(nRaw));
    if (StartsRecord(p, nRaw)) {
        int nPrefix = 1;
        // The codec has to be settled before this: the marked prefixes hold characters beyond
        // ASCII, so see() has decided on any line that carries one.
        r.nType = meta.enc.decodePrefix(p + kStampLen, nRaw - kStampLen, &nPrefix);
        r.time = std::string_view(p, kStampLen);
        r.text = std::string_view(p + kStampLen + nPrefix, size_t(nRaw - kStampLen - nPrefix));
        // Remembered for lines without a stamp, which may follow after a seekTo() into the middle
        // of a record.
        if (m_lastTime.size() != kStampLen)
            m_lastTime.resize(kStampLen);
        std::memcpy(m_lastTime.data(), p, kStampLen);
        m_nLastType = r.nType;
        r.nKey = m_nLastKey = StampKey(p);
    } else {
        // Lines with no record before them: kept as a record of their own,
        // with the time and type of the last record read from this file.
        r.nType = m_nLastType;
        r.nKey = m_nLastKey;
        // Points into m_lastTime and not into the buffer; it is empty, with key 0, when no stamp
        // has been read or set.
        r.time = std::string_view(m_lastTime.constData(), size_t(m_lastTime.size()));
        r.text = r.raw;
    }
    // Made with the first record; nothing is hashed again for later ones once the key is known.
    if (meta.key.isEmpty())
        meta.key = FileKey(meta.cf, m_nBufAt == 0 ? QByteArray(m_buf.constData(), int(qMin<qint64>(m_nLen, kKeyLen)))
                                                  : readAt(0, kKeyLen));
    m_nOff = nNext;
    return true;
}

// Searches backwards from nBefore in blocks of 64 KiB, then 128 KiB and so on, so a start near the
// end costs little reading. Both offsets are file offsets, and the limit set by setLimit() plays
// no part.
qint64 RecordStream::recordStartBefore(qint64 nBefore, qint64 nFloor)
{
    qint64 nChunk = 1 << 16;
    qint64 nEnd = nBefore;
    while (nEnd > nFloor) {
        const qint64 nFrom = qMax(nFloor, nEnd - nChunk);
        // kStampLen + 1 more: a line starting just before nEnd is judged whole.
        const QByteArray b = readAt(nFrom, nEnd - nFrom + kStampLen + 1);
        // Nothing could be read there, so the search gives up and the caller starts from nFloor.
        if (b.isEmpty())
            return nFloor;
        for (qint64 i = qMin<qint64>(nEnd - nFrom, b.size()) - 1; i >= 0; --i) {
            const bool bLineStart = i == 0 ? nFrom == nFloor : b.at(int(i - 1)) == '\n';
            if (bLineStart && i + nFrom < nBefore && StartsRecord(b.constData() + i, b.size() - i))
                return nFrom + i;
        }
        nEnd = nFrom;
        nChunk *= 2;
    }
    return nFloor;
}

} // namespace zqlr
