// logtext.cpp -- the record text (the type's prefix and the caller's text)
// and its encoding into the bytes that go into a file.
#include "logtext.h"

#include "zarnqlog_api.h"

#include <QTextCodec>

#include <climits>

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

} // namespace zql
