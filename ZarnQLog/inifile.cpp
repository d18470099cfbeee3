// inifile.cpp -- Debug.ini read as QSettings reads an INI file (see
// inifile.h for why the library does not hand the file to QSettings).
//
// The rules below are QSettings' own, down to its corners, since for a file
// without a mark the values must be the ones QSettings gave: a line ends at
// a line break outside quotes or at a ';' outside quotes that does not
// begin it; a line beginning with ';' is a comment; a backslash before a
// line break joins two lines; a section header is "[" up to "]" (or the
// whole line); "[General]" is the top level; keys and section names are
// Latin-1 with "%XX" and "%UXXXX" escapes and "\" for "/"; a value has C
// escapes, quotes and unquoted commas that make a list, and "@Type(...)"
// forms; a key given twice takes its last value; a section given twice is
// one section.
#include "inifile.h"
#include "io/platform.h"

#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QTextCodec>

namespace zql {
namespace {

// Section names and keys as QSettings compares them: exactly, or in lower
// case where it ignores case (Windows).
QString Compared(const QString &s)
{
    return kIniIgnoresCase ? s.toLower() : s;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool EndsRun(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One line of data from pos on (pos goes past it): where it starts, how
// long it is, and where its first '=' outside quotes is (-1: none). False
// when nothing is left.
struct Line {
    int nStart = 0, nLen = 0, nEquals = -1;
};

bool NextLine(const QByteArray &data, int &pos, Line &line)
{
    const int n = data.size();
    bool bQuoted = false;
    line.nEquals = -1;
    int nStart = pos;
    while (nStart < n && IsBlank(data.at(nStart)))
        ++nStart;
    int i = nStart;
    bool bDone = false;
    while (i < n && !bDone) {
        char c = data.at(i);
        while (!EndsRun(c) && ++i < n)
            c = data.at(i);
        if (i == n)
            break;
        ++i;
        if (c == '=') {
            if (!bQuoted && line.nEquals == -1)
                line.nEquals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == nStart + 1) {
                ++nStart;
            } else if (!bQuoted) {
                --i;
                bDone = true;
            }
        } else if (c == '\\') {
            // The next character is taken as it is; a line break pair with it.
            if (i < n) {
                const char e = data.at(i++);
                if (i < n) {
                    const char e2 = data.at(i);
                    if ((e == '\n' && e2 == '\r') || (e == '\r' && e2 == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            bQuoted = !bQuoted;
        } else if (i == nStart + 1) { // ';' beginning the line: a comment
            while (i < n && data.at(i) != '\n' && data.at(i) != '\r')
                ++i;
            while (i < n && IsBlank(data.at(i)))
                ++i;
            nStart = i;
        } else if (!bQuoted) { // ';' ends the line
            --i;
            bDone = true;
        }
    }
    pos = i;
    line.nStart = nStart;
    line.nLen = i - nStart;
    return line.nLen > 0;
}

// A key or section name from bytes [from, to) appended to *pResult.
// Returns whether it holds no capital letter (counting ASCII ones and
// escaped ones), which decides how QSettings stores it where case is
// ignored.
bool UnescapeKey(const QByteArray &key, int from, int to, QString *pResult)
{
    bool bLower = true;
    int i = from;
    pResult->reserve(pResult->length() + (to - from));
    while (i < to) {
        const int ch = uchar(key.at(i));
        if (ch == '\\') {
            *pResult += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != '%' || i == to - 1) {
            if (ch >= 'A' && ch <= 'Z')
                bLower = false;
            *pResult += QLatin1Char(char(ch));
            ++i;
            continue;
        }
        int nDigits = 2;
        int nFirst = i + 1;
        if (key.at(i + 1) == 'U') {
            ++nFirst;
            nDigits = 4;
        }
        bool bOk = false;
        const int nCode = nFirst + nDigits > to ? 0 : key.mid(nFirst, nDigits).toInt(&bOk, 16);
        if (!bOk) {
            *pResult += QLatin1Char('%');
            ++i;
            continue;
        }
        const QChar qch(nCode);
        if (qch.isUpper())
            bLower = false;
        *pResult += qch;
        i = nFirst + nDigits;
    }
    return bLower;
}

void ChopBlanks(QString &s, int nLimit)
{
    int n = s.size() - 1;
    while (n >= nLimit && (s.at(n) == QLatin1Char(' ') || s.at(n) == QLatin1Char('\t')))
        s.truncate(n--);
}

const char *EscapedChar(char c)
{
    static const char kCodes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                     {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                     {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    for (const auto &code : kCodes)
        if (code[0] == c)
            return &code[1];
    return nullptr;
}

int HexDigit(char c)
{
    if (c >= 'a')
        c = char(c - ('a' - 'A'));
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// A value from bytes [from, to) into *pText: blanks before it dropped, C
// escapes ("\n", "\x41", "\101"), quotes, blanks after an unquoted part
// dropped. Unquoted commas make it a list (true, in *pList). The bytes
// between escapes, quotes and commas are decoded with codec, piece by piece.
bool UnescapeValue(const QByteArray &s, int from, int to, QTextCodec *codec, QString *pText, QStringList *pList)
{
    enum class State { SkipBlanks, Normal, Hex, Octal };
    State state = State::SkipBlanks;
    bool bList = false, bInQuotes = false, bQuotedPart = false;
    char16_t nEscaped = 0;
    int nChopLimit = 0; // blanks before it came from escapes and stay
    int i = from;
    QString &text = *pText;
    for (;;) {
        if (state == State::SkipBlanks) {
            while (i < to && (s.at(i) == ' ' || s.at(i) == '\t'))
                ++i;
            state = State::Normal;
            nChopLimit = text.length();
            continue;
        }
        if (state == State::Hex || state == State::Octal) {
            if (i >= to) {
                text += QChar(nEscaped);
                break;
            }
            const char c = s.at(i);
            const int nDigit = state == State::Hex ? HexDigit(c) : (c >= '0' && c <= '7') ? c - '0' : -1;
            if (nDigit >= 0) {
                nEscaped = char16_t((nEscaped << (state == State::Hex ? 4 : 3)) + nDigit);
                ++i;
            } else {
                text += QChar(nEscaped);
                state = State::Normal;
                nChopLimit = text.length();
            }
            continue;
        }
        if (i >= to) {
            if (!bQuotedPart)
                ChopBlanks(text, nChopLimit);
            break;
        }
        const char c = s.at(i);
        if (c == '\\') {
            if (++i >= to)
                break;
            const char e = s.at(i++);
            if (const char *p = EscapedChar(e)) {
                text += QLatin1Char(*p);
                nChopLimit = text.length();
                continue;
            }
            if (e == 'x') {
                nEscaped = 0;
                if (i >= to)
                    break;
                if (HexDigit(s.at(i)) >= 0) {
                    state = State::Hex;
                    continue;
                }
            } else if (e >= '0' && e <= '7') {
                nEscaped = char16_t(e - '0');
                state = State::Octal;
                continue;
            } else if (e == '\n' || e == '\r') {
                if (i < to && (s.at(i) == '\n' || s.at(i) == '\r') && s.at(i) != e)
                    ++i;
            }
            // Any other character after a backslash is dropped.
            nChopLimit = text.length();
            continue;
        }
        if (c == '"') {
            ++i;
            bQuotedPart = true;
            bInQuotes = !bInQuotes;
            if (!bInQuotes)
                state = State::SkipBlanks;
            continue;
        }
        if (c == ',' && !bInQuotes) {
            if (!bQuotedPart)
                ChopBlanks(text, nChopLimit);
            if (!bList) {
                bList = true;
                pList->clear();
            }
            pList->append(text);
            text.clear();
            bQuotedPart = false;
            ++i;
            state = State::SkipBlanks;
            continue;
        }
        int j = i + 1;
        while (j < to && s.at(j) != '\\' && s.at(j) != '"' && s.at(j) != ',')
            ++j;
        if (codec) {
            text += codec->toUnicode(s.constData() + i, j - i);
        } else {
            for (int k = i; k < j; ++k)
                text += QLatin1Char(s.at(k));
        }
        i = j;
    }
    if (bList)
        pList->append(text);
    return bList;
}

// The arguments of "@Rect(1 2 3 4)" and the like: split at blanks from the
// '(' at nOpen on, each ')' closing an item.
QStringList Arguments(const QString &s, int nOpen)
{
    QStringList out;
    QString item;
    for (int i = nOpen + 1; i < s.length(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char(')')) {
            out.append(item);
        } else if (c == QLatin1Char(' ')) {
            out.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return out;
}

// A value's text as QSettings types it: "@ByteArray(...)", "@String(...)",
// "@Variant(...)" and "@DateTime(...)" (a QDataStream), "@Rect(...)",
// "@Size(...)", "@Point(...)", "@Invalid()"; "@@" for a text beginning
// with "@"; anything else a string.
QVariant ToVariant(const QString &s)
{
    if (!s.startsWith(QLatin1Char('@')))
        return QVariant(s);
    if (s.endsWith(QLatin1Char(')'))) {
        if (s.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(s.midRef(11, s.size() - 12).toLatin1());
        if (s.startsWith(QLatin1String("@String(")))
            return QVariant(s.midRef(8, s.size() - 9).toString());
        if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) {
            const bool bDateTime = s.at(1) == QLatin1Char('D');
            QByteArray a = s.midRef(bDateTime ? 10 : 9).toLatin1();
            QDataStream stream(&a, QIODevice::ReadOnly);
            stream.setVersion(bDateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant result;
            stream >> result;
            return result;
        }
        if (s.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = Arguments(s, 5);
            if (a.size() == 4)
                return QVariant(QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
        } else if (s.startsWith(QLatin1String("@Size("))) {
            const QStringList a = Arguments(s, 5);
            if (a.size() == 2)
                return QVariant(QSize(a[0].toInt(), a[1].toInt()));
        } else if (s.startsWith(QLatin1String("@Point("))) {
            const QStringList a = Arguments(s, 6);
            if (a.size() == 2)
                return QVariant(QPoint(a[0].toInt(), a[1].toInt()));
        } else if (s == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (s.startsWith(QLatin1String("@@")))
        return QVariant(s.mid(1));
    return QVariant(s);
}

// A list stays a list of strings ("@@" undone) unless one of its items has
// a "@Type" form: then every item is typed.
QVariant ListToVariant(const QStringList &list)
{
    QStringList out = list;
    for (int i = 0; i < out.count(); ++i) {
        const QString &str = out.at(i);
        if (!str.startsWith(QLatin1Char('@')))
            continue;
        if (str.length() >= 2 && str.at(1) == QLatin1Char('@')) {
            out[i].remove(0, 1);
            continue;
        }
        QVariantList typed;
        typed.reserve(list.count());
        for (const QString &item : list)
            typed.append(ToVariant(item));
        return typed;
    }
    return out;
}

// "/system//Debug/" as QSettings takes a key: without the slashes at its
// ends, one between names.
QString NormalizedKey(const QString &strKey)
{
    QStringList parts = strKey.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('/'));
}

} // namespace

IniFile::IniFile(const QByteArray &bytes, QTextCodec *codec)
    : m_codec(codec)
{
    QByteArray data = bytes;
    int pos = 0;
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        // UTF-16 (Notepad's "Unicode"): read as the same text in UTF-8.
        QTextCodec *utf16 = QTextCodec::codecForName(data.at(0) == '\xFF' ? "UTF-16LE" : "UTF-16BE");
        data = "\xEF\xBB\xBF" + (utf16 ? utf16->toUnicode(bytes.constData() + 2, bytes.size() - 2).toUtf8()
                                       : QByteArray());
    }
    if (data.startsWith("\xEF\xBB\xBF")) {
        m_codec = QTextCodec::codecForName("UTF-8");
        pos = 3;
    }

    // The sections, each kept unparsed until a key is asked for in it.
    QString strSection; // "" for the top level, else its name and "/"
    int nSectionStart = 0;
    const auto flush = [&](int nEnd) {
        auto it = m_unparsed.find(Compared(strSection));
        if (it == m_unparsed.end())
            it = m_unparsed.insert(Compared(strSection), Section{strSection, QByteArray()});
        if (!it->data.isEmpty())
            it->data.append('\n');
        it->data += data.mid(nSectionStart, nEnd - nSectionStart);
    };
    Line line;
    while (NextLine(data, pos, line)) {
        if (data.at(line.nStart) != '[')
            continue;
        flush(line.nStart);
        const int nClose = data.indexOf(']', line.nStart);
        QByteArray name = (nClose == -1 || nClose >= line.nStart + line.nLen)
                              ? data.mid(line.nStart + 1, line.nLen - 1)
                              : data.mid(line.nStart + 1, nClose - line.nStart - 1);
        name = name.trimmed();
        strSection.clear();
        if (name.compare("general", Qt::CaseInsensitive) != 0) {
            if (name.compare("%general", Qt::CaseInsensitive) == 0)
                strSection = QLatin1String(name.constData() + 1);
            else
                UnescapeKey(name, 0, name.size(), &strSection);
            strSection += QLatin1Char('/');
        }
        nSectionStart = pos;
    }
    flush(data.size());
}

void IniFile::ParseSection(const Section &section)
{
    const QByteArray &data = section.data;
    const bool bSectionLower = Compared(section.strKey) == section.strKey;
    int pos = 0;
    Line line;
    while (NextLine(data, pos, line)) {
        if (line.nEquals == -1)
            continue;
        int nKeyEnd = line.nEquals;
        while (nKeyEnd > line.nStart && (data.at(nKeyEnd - 1) == ' ' || data.at(nKeyEnd - 1) == '\t'))
            --nKeyEnd;
        const int nValueStart = line.nEquals + 1;
        QString strKey = section.strKey;
        const bool bLower = UnescapeKey(data, line.nStart, nKeyEnd, &strKey) && bSectionLower;
        QString strValue;
        strValue.reserve(line.nLen - (nValueStart - line.nStart));
        QStringList list;
        const QVariant value = UnescapeValue(data, nValueStart, line.nStart + line.nLen, m_codec, &strValue, &list)
                                   ? ListToVariant(list)
                                   : ToVariant(strValue);
        m_parsed.insert(bLower ? strKey : Compared(strKey), value);
    }
}

QVariant IniFile::value(const QString &strKey)
{
    const QString strCompared = Compared(NormalizedKey(strKey));
    // The one section that can hold the key: the last one (in the order of
    // names) whose name begins it; a key without a section looks only at
    // the top level.
    if (!m_unparsed.isEmpty()) {
        auto it = m_unparsed.end();
        if (strCompared.contains(QLatin1Char('/'))) {
            it = m_unparsed.upperBound(strCompared);
            if (it != m_unparsed.begin()) {
                --it;
                if (it.key().isEmpty() || !strCompared.startsWith(it.key()))
                    it = m_unparsed.end();
            } else {
                it = m_unparsed.end();
            }
        } else if (m_unparsed.begin().key().isEmpty()) {
            it = m_unparsed.begin();
        }
        if (it != m_unparsed.end()) {
            ParseSection(it.value());
            m_unparsed.erase(it);
        }
    }
    return m_parsed.value(strCompared);
}

DebugSettings ReadDebugSettings(const std::function<QVariant(const QString &)> &value)
{
    DebugSettings s;
    // An absent key reads as an invalid value, which converts to 0.
    s.nDebug = value(QStringLiteral("/system/Debug")).toInt();
    s.nLogSaveDay = value(QStringLiteral("/system/LogSaveDay")).toInt();
    s.nServerLog = value(QStringLiteral("/system/ServerLog")).toInt();
    s.nDailySweep = value(QStringLiteral("/system/DailySweep")).toInt();
    // These two keep their last value when the key is absent.
    const QVariant vt = value(QStringLiteral("/system/MergeDebugLog"));
    s.bMerge = !vt.isNull();
    s.nMerge = vt.toInt();
    const QVariant vtIP = value(QStringLiteral("/system/LocalIP"));
    s.bIP = !vtIP.isNull();
    // An unquoted comma makes a list, whose toString() is empty: joined
    // back, so that "a,b" stays an address.
    s.strIP = vtIP.type() == QVariant::StringList ? vtIP.toStringList().join(QLatin1Char(',')) : vtIP.toString();
    return s;
}

} // namespace zql
