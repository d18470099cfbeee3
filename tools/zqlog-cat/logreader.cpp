// logreader.cpp -- reading a ZarnQLog log tree back.
#include "logreader.h"

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTextCodec>

namespace zqlr {

namespace {

const int kStampLen = 23; // "yyyy-MM-dd hh:mm:ss:zzz"

bool IsDigitAt(const QString &s, int i)
{
    return s.at(i) >= QLatin1Char('0') && s.at(i) <= QLatin1Char('9');
}

bool HasStamp(const QString &s)
{
    if (s.size() < kStampLen)
        return false;
    static const char szShape[] = "dddd-dd-dd dd:dd:dd:ddd";
    for (int i = 0; i < kStampLen; ++i) {
        if (szShape[i] == 'd') {
            if (!IsDigitAt(s, i))
                return false;
        } else if (s.at(i) != QLatin1Char(szShape[i])) {
            return false;
        }
    }
    return true;
}

struct Prefix {
    int nType;
    QString str;
};

const QList<Prefix> &Prefixes()
{
    static const QList<Prefix> list = {
        {1, QStringLiteral(" ~调试：")},
        {2, QStringLiteral(" ×错误：")},
        {4, QStringLiteral(" √操作：")},
        {5, QStringLiteral(" *按键：")},
        {6, QStringLiteral(" +普通：")},
    };
    return list;
}

bool InRange(const QString &strDay, const QString &strFrom, const QString &strTo)
{
    if (!strFrom.isEmpty() && strDay < strFrom)
        return false;
    if (!strTo.isEmpty() && strDay > strTo)
        return false;
    return true;
}

#ifdef Q_OS_WIN
// A path for CreateFileW: beyond MAX_PATH only the "\\?\" form of an
// absolute path works (QFile adds it by itself).
QString NativePath(const QString &strPath)
{
    const QString s = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(strPath).absoluteFilePath()));
    if (s.size() < MAX_PATH - 12 || s.startsWith(QLatin1String("\\\\?\\")))
        return s;
    if (s.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + s.mid(2);
    return QLatin1String("\\\\?\\") + s;
}
#endif

// Where a file goes among its channel's files of one day (or among its
// error files), which decides the order of records with equal time stamps
// in two files: by the time in the name (what a file named by an earlier
// time holds came first; the day file and the error file, named by none,
// come last), then the first timed file ("_frist"), the plain name, and
// its numbered forms by number (a timed file begun in a second whose name
// was taken, a backup name taken, the file a writer went on in when its
// own could not be rolled over).
QString OrderKey(const QRegularExpressionMatch &m, bool bErrorLog)
{
    const QString strTime = m.captured(2);
    const QString strKind = bErrorLog ? QString() : m.captured(3);
    const QString strNumber = m.captured(bErrorLog ? 3 : 5);
    const QString strRank = !bErrorLog && !m.captured(4).isEmpty() ? QStringLiteral("0")
                            : strNumber.isEmpty()                 ? QStringLiteral("1")
                                                                  : QLatin1Char('2') + strNumber.rightJustified(20, QLatin1Char('0'));
    return m.captured(1) + QChar(0) + strKind + QChar(0) + (strTime.isEmpty() ? QStringLiteral("~") : strTime)
           + QChar(0) + strRank + QChar(0) + m.captured(0);
}

} // namespace

bool StartsRecord(const QString &strLine)
{
    return HasStamp(strLine) && strLine.size() > kStampLen && strLine.at(kStampLen) == QLatin1Char(' ');
}

bool IsSeparator(const QString &strLine)
{
    static const QString strSep = QLatin1Char(' ') + QString(88, QLatin1Char('='));
    return strLine.size() == kStampLen + strSep.size() && HasStamp(strLine)
           && strLine.midRef(kStampLen) == strSep;
}

void DecodeLine(const QString &strLine, int *pnType, QString *pstrText)
{
    const QStringRef rest = strLine.midRef(kStampLen);
    for (const Prefix &p : Prefixes()) {
        if (rest.startsWith(p.str)) {
            *pnType = p.nType;
            *pstrText = rest.mid(p.str.size()).toString();
            return;
        }
    }
    // Two spaces for types 0 and 3 (and any other value); a single space
    // is not the library's, but the text is kept all the same.
    *pnType = 0;
    if (rest.startsWith(QLatin1String("  ")))
        *pstrText = rest.mid(2).toString();
    else
        *pstrText = rest.mid(1).toString();
}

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

QString TypeName(int nType)
{
    switch (nType) {
    case 1: return QStringLiteral("debug");
    case 2: return QStringLiteral("error");
    case 4: return QStringLiteral("operator");
    case 5: return QStringLiteral("keydown");
    case 6: return QStringLiteral("common");
    default: return QStringLiteral("plain");
    }
}

QString LogRootFor(const QString &strDir)
{
    QString strRoot = QDir(strDir).absolutePath();
    if (QFileInfo(strRoot + QStringLiteral("/Log")).isDir())
        strRoot += QStringLiteral("/Log");
    if (!strRoot.endsWith(QLatin1Char('/')))
        strRoot += QLatin1Char('/');
    return strRoot;
}

QList<ChannelFile> FindChannelFiles(const QString &strRoot, const QString &strName,
                                    const QString &strFrom, const QString &strTo,
                                    bool bErrorLog)
{
    // Without a name, the shortest name that leaves a valid rest: a
    // backup's time belongs to the rest, not to the name.
    const QString strName_ = strName.isEmpty() ? QStringLiteral("(.+?)")
                                               : QLatin1Char('(') + QRegularExpression::escape(strName) + QLatin1Char(')');
    const QString strTime = QStringLiteral("\\d\\d点\\d\\d分\\d\\d秒");
    // <name>_Log.log, <name>_<time>_Log.log, ..._Log_frist.log, ..._Log_2.log
    // and the same with Debug.
    const QRegularExpression reDay(QStringLiteral("^") + strName_ + QStringLiteral("_(?:(") + strTime
                                   + QStringLiteral(")_)?(Log|Debug)(?:(_frist)|_(\\d+))?\\.log$"));
    // <name>_Error.log, <name>_Error_<time>.log, <name>_Error_<time>_2.log
    const QRegularExpression reErr(QStringLiteral("^") + strName_ + QStringLiteral("_Error(?:_(") + strTime
                                   + QStringLiteral("))?(?:_(\\d+))?\\.log$"));

    QList<ChannelFile> out;
    QMap<QString, ChannelFile> ordered; // by OrderKey, per day
    const QDir root(strRoot);
    const QFileInfoList days = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &day : days) {
        const QString strDay = day.fileName();
        if (strDay.size() != 10 || !QDate::fromString(strDay, QStringLiteral("yyyy-MM-dd")).isValid())
            continue;
        if (!InRange(strDay, strFrom, strTo))
            continue;
        const QFileInfoList files = QDir(day.filePath()).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &fi : files) {
            const QRegularExpressionMatch m = reDay.match(fi.fileName());
            if (!m.hasMatch())
                continue;
            ChannelFile cf;
            cf.strPath = fi.absoluteFilePath();
            cf.strRel = strDay + QLatin1Char('/') + fi.fileName();
            cf.strDay = strDay;
            cf.strChannel = m.captured(1);
            ordered.insert(OrderKey(m, false), cf);
        }
        out += ordered.values();
        ordered.clear();
    }
    if (bErrorLog) {
        const QFileInfoList files = root.entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &fi : files) {
            const QRegularExpressionMatch m = reErr.match(fi.fileName());
            if (!m.hasMatch())
                continue;
            ChannelFile cf;
            cf.strPath = fi.absoluteFilePath();
            cf.strRel = fi.fileName();
            cf.strChannel = m.captured(1);
            cf.bErrorLog = true;
            ordered.insert(OrderKey(m, true), cf);
        }
        out += ordered.values();
    }
    return out;
}

RecordStream::RecordStream(const ChannelFile &file, QTextCodec *codec, qint64 nOffset,
                           bool bHoldPartial)
    : m_cf(file), m_file(file.strPath), m_codec(codec), m_nOffset(nOffset),
      m_bHoldPartial(bHoldPartial)
{
#ifdef Q_OS_WIN
    // Opened letting others delete and rename the file, which QFile does
    // not: a roll-over must rename the file while the reader holds it.
    const HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t *>(NativePath(file.strPath).utf16()),
                                   GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    if (fd < 0) {
        ::CloseHandle(h);
        return;
    }
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return;
    }
#else
    if (!m_file.open(QIODevice::ReadOnly))
        return;
#endif
    if (nOffset > 0)
        m_file.seek(nOffset);
}

FileId RecordStream::identity(qint64 *pnSize, qint64 *pnMtime)
{
    // From the open file, not the path: the path may name another file by
    // now (a roll-over renames the file and begins a new one).
    FileId id;
    if (!m_file.isOpen())
        return id;
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(m_file.handle()));
    if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info))
        return id;
    *pnSize = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    *pnMtime = qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    id.nVolume = info.dwVolumeSerialNumber;
    id.nIndex = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat st;
    if (::fstat(m_file.handle(), &st) != 0)
        return id;
    *pnSize = st.st_size;
    *pnMtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.nVolume = quint64(st.st_dev);
    id.nIndex = quint64(st.st_ino);
#endif
    id.bValid = true;
    return id;
}

QByteArray RecordStream::tail(qint64 nOffset)
{
    constexpr qint64 kTail = 64;
    if (nOffset <= 0 || !m_file.isOpen())
        return QByteArray();
    const qint64 nPos = m_file.pos();
    QByteArray out;
    if (m_file.seek(qMax<qint64>(0, nOffset - kTail)))
        out = m_file.read(qMin(nOffset, kTail));
    m_file.seek(nPos);
    return out;
}

QByteArray RecordStream::head(qint64 nLen)
{
    if (nLen <= 0 || !m_file.isOpen())
        return QByteArray();
    const qint64 nPos = m_file.pos();
    QByteArray out;
    if (m_file.seek(0))
        out = m_file.read(nLen);
    m_file.seek(nPos);
    return out;
}

void RecordStream::seekTo(qint64 nOffset)
{
    m_bHaveLookahead = false;
    m_nOffset = nOffset;
    if (m_file.isOpen())
        m_file.seek(nOffset);
}

bool RecordStream::readLine(QString *pLine)
{
    if (!m_file.isOpen())
        return false;
    QByteArray ba = m_file.readLine();
    if (ba.isEmpty())
        return false;
    if (!ba.endsWith('\n')) {
        if (m_bHoldPartial) {
            // The writer is in the middle of it: leave it for the next read.
            m_file.seek(m_nOffset);
            return false;
        }
    } else {
        ba.chop(1);
    }
    m_nOffset = m_file.pos();
    // Line by line: a line feed byte never occurs inside a character of the
    // codecs the library writes with.
    *pLine = m_codec ? m_codec->toUnicode(ba) : QString::fromLocal8Bit(ba);
    return true;
}

bool RecordStream::next(Record *pRec)
{
    QString strLine;
    if (m_bHaveLookahead) {
        strLine = m_strLookahead;
        m_bHaveLookahead = false;
    } else if (!readLine(&strLine)) {
        return false;
    }
    while (IsSeparator(strLine)) {
        if (!readLine(&strLine))
            return false;
    }

    Record r;
    r.strFile = m_cf.strRel;
    r.strChannel = m_cf.strChannel;
    r.strRaw = strLine;
    r.nEnd = m_nOffset;
    if (StartsRecord(strLine)) {
        r.strTime = strLine.left(kStampLen);
        DecodeLine(strLine, &r.nType, &r.strText);
    } else {
        // Lines with no record before them: kept as a record of their own,
        // with the time and type of the last record read from this file.
        r.strTime = m_strLastTime;
        r.nType = m_nLastType;
        r.strText = strLine;
    }
    // A line that does not start with a time stamp continues the record.
    QString strNext;
    while (readLine(&strNext)) {
        if (StartsRecord(strNext) || IsSeparator(strNext)) {
            m_strLookahead = strNext;
            m_bHaveLookahead = true;
            break;
        }
        r.strText += QLatin1Char('\n') + strNext;
        r.strRaw += QLatin1Char('\n') + strNext;
        r.nEnd = m_nOffset;
    }
    m_strLastTime = r.strTime;
    m_nLastType = r.nType;
    *pRec = r;
    return true;
}

} // namespace zqlr
