// logtext.cpp -- the record text (the type's prefix and the caller's text)
// and its encoding into the bytes that go into a file.
#include "logtext.h"
#include "platform.h"

#include "zarnqlog_api.h"

#include <QTextCodec>

#include <atomic>
#include <climits>
#include <cstring>

QString GetLogText(int nLogType, QString &strLog)
{
    switch (nLogType) {
    case ZQL_LOG_DEBUG:
        return QStringLiteral(" ~调试：") + strLog;
    case ZQL_LOG_ERROR:
        return QStringLiteral(" ×错误：") + strLog;
    case ZQL_LOG_OPERATOR:
        return QStringLiteral(" √操作：") + strLog;
    case ZQL_LOG_KEYDOWN:
        return QStringLiteral(" *按键：") + strLog;
    case ZQL_LOG_COMMON:
        return QStringLiteral(" +普通：") + strLog;
    default: // 0, 3 and every value outside the enumeration
        return QStringLiteral("  ") + strLog;
    }
}

namespace zql {

const QString &LogPrefix(int nLogType)
{
    // Built once from GetLogText itself, so the prefixes have one source.
    struct Prefixes {
        QString ay[8];
        Prefixes()
        {
            QString strEmpty;
            for (int n = 0; n <= 6; ++n)
                ay[n] = GetLogText(n, strEmpty);
            ay[7] = GetLogText(-1, strEmpty);
        }
    };
    static const Prefixes prefixes;
    const QString *ayPrefix = prefixes.ay;
    if (nLogType >= 0 && nLogType <= 6)
        return ayPrefix[nLogType];
    return ayPrefix[7]; // every value outside the enumeration
}

QByteArray EncodeText(const QString &strText)
{
    // A fresh text stream encodes with the locale codec, skipping the
    // byte-order mark; so do we, with a fresh converter state per call.
    QTextCodec *codec = QTextCodec::codecForLocale();
    if (codec) {
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        return codec->fromUnicode(strText.constData(), strText.size(), &state);
    }
    return strText.toLatin1();
}

namespace {

// UTF-8 of the parts into out, as Qt's UTF-8 codec writes them. False when
// a part holds a surrogate: pairs and lone halves are left to the codec
// itself, which has its own rules for them.
bool EncodeUtf8(std::initializer_list<QStringView> ayParts, char *out, int *pnLen)
{
    char *p = out;
    for (QStringView part : ayParts) {
        const char16_t *s = reinterpret_cast<const char16_t *>(part.utf16());
        const qsizetype n = part.size();
        // Most parts are all ASCII: copy straight through (a loop the
        // compiler vectorises) and look at what was copied afterwards.
        char16_t acc = 0;
        for (qsizetype i = 0; i < n; ++i) {
            acc |= s[i];
            p[i] = char(s[i]);
        }
        if (acc < 0x80) {
            p += n;
            continue;
        }
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t u = s[i];
            if (u < 0x80) {
                *p++ = char(u);
            } else if (u < 0x800) {
                *p++ = char(0xC0 | (u >> 6));
                *p++ = char(0x80 | (u & 0x3F));
            } else if (u >= 0xD800 && u <= 0xDFFF) {
                return false;
            } else {
                *p++ = char(0xE0 | (u >> 12));
                *p++ = char(0x80 | ((u >> 6) & 0x3F));
                *p++ = char(0x80 | (u & 0x3F));
            }
        }
    }
    *pnLen = int(p - out);
    return true;
}

} // namespace

QByteArray EncodeParts(std::initializer_list<QStringView> ayParts)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    if (codec && codec->mibEnum() == 106) { // UTF-8
        qsizetype nUnits = 0;
        for (QStringView part : ayParts)
            nUnits += part.size();
        if (nUnits <= (INT_MAX - 16) / 3) {
            QByteArray data(int(nUnits * 3), Qt::Uninitialized);
            int nLen = 0;
            if (EncodeUtf8(ayParts, data.data(), &nLen)) {
                data.resize(nLen);
                return data;
            }
        }
    }
    QString strText;
    for (QStringView part : ayParts)
        strText.append(part.data(), int(part.size()));
    return EncodeText(strText);
}

ZQL_HOT bool IsPlainUtf8(const char *p, qsizetype n)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
    if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)
        return false;
    // Whether any of the 16 or 8 bytes at q has its top bit set.
    auto high16 = [](const unsigned char *q) {
        quint64 w[2];
        memcpy(w, q, 16);
        return ((w[0] | w[1]) & 0x8080808080808080ull) != 0;
    };
    auto high8 = [](const unsigned char *q) {
        quint64 w;
        memcpy(&w, q, 8);
        return (w & 0x8080808080808080ull) != 0;
    };
    qsizetype i = 0;
    for (;;) {
        // Most texts are ASCII: sixteen bytes at a time, and the rest as
        // the last sixteen (or eight), which overlap bytes already seen.
        if (n - i >= 16) {
            while (i + 16 <= n && !high16(s + i))
                i += 16;
            if (i + 16 > n && (i == n || !high16(s + n - 16)))
                return true;
        } else if (n - i >= 8) {
            if (!high8(s + i) && !high8(s + n - 8))
                return true;
        }
        while (i < n && s[i] < 0x80)
            ++i;
        if (i == n)
            return true;
        // One multi-byte sequence.
        const unsigned c = s[i];
        qsizetype nLen;
        unsigned nMin2, nMax2; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            nLen = 2; nMin2 = 0x80; nMax2 = 0xBF;
        } else if (c == 0xE0) {
            nLen = 3; nMin2 = 0xA0; nMax2 = 0xBF; // no overlong form
        } else if (c == 0xED) {
            nLen = 3; nMin2 = 0x80; nMax2 = 0x9F; // no surrogate
        } else if (c >= 0xE1 && c <= 0xEF) {
            nLen = 3; nMin2 = 0x80; nMax2 = 0xBF;
        } else if (c == 0xF0) {
            nLen = 4; nMin2 = 0x90; nMax2 = 0xBF; // no overlong form
        } else if (c >= 0xF1 && c <= 0xF3) {
            nLen = 4; nMin2 = 0x80; nMax2 = 0xBF;
        } else if (c == 0xF4) {
            nLen = 4; nMin2 = 0x80; nMax2 = 0x8F; // nothing beyond U+10FFFF
        } else {
            return false; // a continuation byte, C0, C1, F5 and above
        }
        if (i + nLen > n || s[i + 1] < nMin2 || s[i + 1] > nMax2)
            return false;
        for (qsizetype k = 2; k < nLen; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += nLen;
    }
}

ZQL_HOT bool LocaleIsUtf8()
{
    // Asked at every record: the codec last found to be UTF-8 is known
    // without asking it again (codecs live as long as the process). The
    // host may set another locale codec at any time.
    static std::atomic<QTextCodec *> s_pUtf8{nullptr};
    QTextCodec *codec = QTextCodec::codecForLocale();
    if (codec && codec == s_pUtf8.load(std::memory_order_relaxed))
        return true;
    if (!codec || codec->mibEnum() != 106)
        return false;
    s_pUtf8.store(codec, std::memory_order_relaxed);
    return true;
}

namespace {

// The prefixes in UTF-8, built from the prefixes themselves.
ZQL_HOT const QByteArray &Utf8Prefix(int nLogType)
{
    struct Prefixes {
        QByteArray ay[8];
        Prefixes()
        {
            for (int n = 0; n <= 6; ++n)
                ay[n] = LogPrefix(n).toUtf8();
            ay[7] = LogPrefix(-1).toUtf8();
        }
    };
    static const Prefixes prefixes;
    return prefixes.ay[nLogType >= 0 && nLogType <= 6 ? nLogType : 7];
}

} // namespace

void PrepareRecordPath()
{
    LogPrefix(0);
    Utf8Prefix(0);
    LocaleIsUtf8();
}

ZQL_HOT void AppendLine(QByteArray &out, QStringView stamp, int nLogType, const RecordText &text)
{
    const QStringView strLf(u"\n", 1);
    if (text.pUtf8 && LocaleIsUtf8()) {
        // One resize and plain copies: the record path's common case.
        const QByteArray &prefix = Utf8Prefix(nLogType);
        const int nAt = out.size();
        const int nStamp = int(stamp.size());
        out.resize(nAt + nStamp + prefix.size() + int(text.nUtf8) + 1);
        char *p = out.data() + nAt;
        const char16_t *s = stamp.utf16();
        if (nStamp == 23) { // the clock's stamp: a fixed count the compiler can widen
            for (int i = 0; i < 23; ++i)
                p[i] = char(s[i]); // ASCII
        } else {
            for (int i = 0; i < nStamp; ++i)
                p[i] = char(s[i]);
        }
        p += nStamp;
        memcpy(p, prefix.constData(), size_t(prefix.size()));
        p += prefix.size();
        memcpy(p, text.pUtf8, size_t(text.nUtf8));
        p[text.nUtf8] = '\n';
    } else if (text.pStr) {
        out += EncodeParts({stamp, LogPrefix(nLogType), *text.pStr, strLf});
    } else {
        // Another codec: through the string, as the whole line.
        const QString strText = QString::fromUtf8(text.pUtf8, int(text.nUtf8));
        out += EncodeParts({stamp, LogPrefix(nLogType), strText, strLf});
    }
}

void AppendSeparator(QByteArray &out, QStringView stamp, QStringView separator)
{
    out += EncodeParts({stamp, separator, QStringView(u"\n", 1)});
}

} // namespace zql
