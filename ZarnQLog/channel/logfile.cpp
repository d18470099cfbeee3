// logfile.cpp -- the file mechanics shared by the writers.
#include "logfile.h"
#include "../diag.h"
#include "../platform.h"

#include "../zarnqlog.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <climits>
#include <cstring>

namespace zql {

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

bool AppendParts(OsFile &file, std::initializer_list<QStringView> ayParts)
{
    return file.Append(EncodeParts(ayParts));
}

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

QString NumberedName(const QString &strBakPath, int n)
{
    const QString strSuffix = QStringLiteral(".log");
    const QString strNumber = QLatin1Char('_') + QString::number(n);
    if (strBakPath.endsWith(strSuffix))
        return strBakPath.left(strBakPath.size() - strSuffix.size()) + strNumber + strSuffix;
    return strBakPath + strNumber;
}

void RollOver(OsFile &file, const QString &strPath, const QString &strBakPath,
              qint64 nSec, qint64 *pnFailSec)
{
    // Another process writing the same channel may have rolled the file
    // over already: then the path names a new file, which is simply opened.
    if (!file.IsAt(strPath)) {
        file.Close();
        return;
    }
    file.Close();

    bool bSaved = false;   // the content is safe under a backup name
    bool bEmptied = false; // strPath no longer holds it
    for (int n = 1; n <= 10000 && !bSaved; ++n) {
        const QString strBak = n == 1 ? strBakPath : NumberedName(strBakPath, n);
        if (QFileInfo::exists(strBak) || QFileInfo(strBak).isSymLink())
            continue;
        const RenameResult r = RenameNoReplace(strPath, strBak);
        if (r == RenameSourceGone) {
            // Another process writing the same channel rolled the file over
            // between our check and our rename; copying whatever now lies at
            // the path and removing it would lose that process's lines.
            return;
        }
        if (r == RenameDone) {
            bSaved = bEmptied = true;
        } else if (r == RenameRefused) {
            // Copy where a rename is refused (another file system, a file
            // held open elsewhere); QFile::copy never overwrites.
            if (!QFile::copy(strPath, strBak))
                break;
            bSaved = true;
            bEmptied = QFile::remove(strPath) || QFile(strPath).resize(0);
            // The full file stays as it is: drop the copy again, or every
            // retry would leave one more duplicate of it on the disk.
            if (!bEmptied)
                QFile::remove(strBak);
        }
        // RenameTargetExists: taken meanwhile, try the next number.
    }

    if (bSaved && bEmptied) {
        ZQL_DEBUG("清空文件：", strPath);
        return;
    }
    // Nothing is lost: the full file goes on taking records, and the next
    // attempt waits for the next clock second.
    *pnFailSec = nSec;
    ZQL_DEBUG("备份失败：", strPath);
}

} // namespace zql
