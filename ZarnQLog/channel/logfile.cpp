// logfile.cpp -- the file mechanics shared by the writers.
#include "logfile.h"
#include "../diag.h"
#include "../platform.h"

#include "../zarnqlog.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <chrono>
#include <climits>
#include <thread>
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

namespace {

qint64 MonotonicSec()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whether the file, found *pnSize bytes long, ends in the middle of a line
// that nobody will finish. Another process may be in the middle of its
// write (a write that spans pages shows page by page): its line is finished
// in a moment, which is waited for. A line that stays unfinished was cut
// short by a writer that died. *pnSize receives the size last seen.
bool EndsTorn(const OsFile &file, qint64 *pnSize)
{
    constexpr int kQuietLooks = 250; // 50 ms of no change
    int nQuiet = 0;
    while (*pnSize > 0 && file.ByteAt(*pnSize - 1) != '\n') {
        if (nQuiet >= kQuietLooks)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        OpenFileState st;
        if (!file.Stat(st))
            return true;
        if (st.nSize != *pnSize) {
            *pnSize = st.nSize;
            nQuiet = 0;
        } else {
            ++nQuiet;
        }
    }
    return false;
}

void NoteFailure(LogFile &lf, const QString &strPath)
{
    // Once per run of failures; the pause grows so that a roll-over that
    // can never succeed costs next to nothing.
    if (lf.nRetryPause == 0)
        ZQL_DEBUG("备份失败：", strPath);
    lf.nRetryPause = lf.nRetryPause == 0 ? 1 : qMin(lf.nRetryPause * 2, 60);
    lf.nRetryAt = MonotonicSec() + lf.nRetryPause;
}

} // namespace

bool OpenLog(LogFile &lf, const QString &strPath)
{
    lf = LogFile(); // a new file: nothing known, no failure pending
    if (!lf.file.Open(strPath))
        return false;
    OpenFileState st;
    if (lf.file.Stat(st)) {
        lf.bNeedLf = EndsTorn(lf.file, &st.nSize);
        lf.nEnd = st.nSize;
    }
    return true;
}

void NoteSize(LogFile &lf, qint64 nSize)
{
    if (nSize != lf.nEnd) {
        lf.bNeedLf = EndsTorn(lf.file, &nSize);
        lf.nEnd = nSize;
    }
}

bool AppendRecord(LogFile &lf, std::initializer_list<QStringView> ayParts)
{
    QByteArray data = EncodeParts(ayParts);
    if (lf.bNeedLf)
        data.prepend('\n');
    if (!lf.file.Append(data)) {
        lf.nEnd = -1; // look at the file's end again before the next record
        return false;
    }
    lf.bNeedLf = false;
    if (lf.nEnd >= 0)
        lf.nEnd += data.size();
    return true;
}

bool RollOverDue(const LogFile &lf)
{
    return lf.nRetryPause == 0 || MonotonicSec() >= lf.nRetryAt;
}

RollResult RollOver(LogFile &lf, const QString &strPath, const QString &strBakPath)
{
    // "Is the path still the file I found full" and the rename must be one
    // step among the processes writing this file: otherwise a process could
    // decide on what it saw before another's roll-over and rename the fresh
    // file that one had just begun. The lock is on the file, so all who
    // found the same file full meet on it; whoever comes second finds the
    // path changed.
    const bool bLocked = lf.file.Lock(false);
    auto unlock = [&] {
        if (bLocked)
            lf.file.Unlock();
    };
    if (!lf.file.IsAt(strPath)) {
        unlock();
        return RollReopen;
    }

    QString strBak;
    RenameResult r = RenameRefused;
    for (int n = 1; n <= 10000; ++n) {
        strBak = n == 1 ? strBakPath : NumberedName(strBakPath, n);
        if (QFileInfo::exists(strBak) || QFileInfo(strBak).isSymLink())
            continue;
        r = RenameNoReplace(strPath, strBak);
        if (r != RenameTargetExists) // taken meanwhile: try the next number
            break;
    }
    if (r == RenameSourceGone) {
        // Removed from outside: the writer opens the path anew.
        unlock();
        return RollReopen;
    }
    if (r != RenameDone) {
        // Refused (another account's file in a sticky folder, a file held
        // without delete sharing on Windows, a name too long). The full file
        // is never copied and emptied instead: another process may be
        // appending to it at this very moment.
        unlock();
        NoteFailure(lf, strPath);
        return RollFailed;
    }

    // The full file stays open until the new one is: with no inode or no
    // descriptor left, it goes back under its name and takes the records.
    LogFile fresh;
    if (!OpenLog(fresh, strPath)) {
        if (RenameNoReplace(strBak, strPath) == RenameDone) {
            unlock();
            NoteFailure(lf, strPath);
            return RollFailed;
        }
        // The name is taken again: another process began a file there.
        unlock();
        if (!OpenLog(fresh, strPath)) {
            // Nothing lost: the full file, now the backup, takes the records.
            NoteFailure(lf, strPath);
            return RollFailed;
        }
    } else {
        unlock();
    }
    ZQL_DEBUG("清空文件：", strPath);
    lf = std::move(fresh); // closes the full file
    return RollDone;
}

} // namespace zql
