// logfile.cpp -- the file mechanics shared by the writers.
#include "logfile.h"
#include "../diag.h"
#include "../platform.h"

#include <QFileInfo>
#include <QTextCodec>

namespace zql {

bool OpenForAppend(QFile &file)
{
    return file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered);
}

bool AppendText(QFile &file, const QString &strText)
{
    // A fresh text stream encodes with the locale codec, skipping the
    // byte-order mark; so do we, with a fresh converter state per call.
    QTextCodec *codec = QTextCodec::codecForLocale();
    QByteArray data;
    if (codec) {
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        data = codec->fromUnicode(strText.constData(), strText.size(), &state);
    } else {
        data = strText.toLatin1();
    }
    return AppendAll(file, data);
}

QString NumberedName(const QString &strBakPath, int n)
{
    const QString strSuffix = QStringLiteral(".log");
    const QString strNumber = QLatin1Char('_') + QString::number(n);
    if (strBakPath.endsWith(strSuffix))
        return strBakPath.left(strBakPath.size() - strSuffix.size()) + strNumber + strSuffix;
    return strBakPath + strNumber;
}

void RollOver(QFile &file, const QString &strPath, const QString &strBakPath,
              qint64 nSec, qint64 *pnFailSec)
{
    // Another process writing the same channel may have rolled the file
    // over already: then the path names a new file, which is simply opened.
    if (!IsSameFile(file, strPath)) {
        file.close();
        return;
    }
    file.close();

    bool bSaved = false;   // the content is safe under a backup name
    bool bEmptied = false; // strPath no longer holds it
    for (int n = 1; n <= 10000 && !bSaved; ++n) {
        const QString strBak = n == 1 ? strBakPath : NumberedName(strBakPath, n);
        if (QFileInfo::exists(strBak) || QFileInfo(strBak).isSymLink())
            continue;
        const RenameResult r = RenameNoReplace(strPath, strBak);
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
