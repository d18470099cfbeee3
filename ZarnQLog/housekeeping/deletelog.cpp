// deletelog.cpp -- the retention sweep: removes the day folders older than
// the retention period, once per load, inside the first registration.
//
// It removes only folders named like the day folders the writers make
// (yyyy-MM-dd), never follows a symbolic link, and leaves the Log folder
// itself in place even when the sweep empties it.
#include "../zarnqlog.h"
#include "../io/clock.h"
#include "../io/diag.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Folders and files without "." and "..", hidden and system entries not
// listed; by name ignoring case, which puts day folders oldest first.
QFileInfoList ListEntries(const QString &strDir)
{
    QDir dir(strDir);
    dir.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    return dir.entryInfoList();
}

// A link is removed as a link; what it points to is never touched.
bool RemoveLink(const QString &strPath)
{
    return QFile::remove(strPath) || QDir().rmdir(strPath);
}

} // namespace

int CZarnApp::DeleteLog()
{
    if (m_nLogSaveDay < 1)
        m_nLogSaveDay = 180;

    // The day as the day folders are named: the clock's reading.
    const QDate tt = zql::Today();
    m_strHasDeleteLogDate = zql::DayName(tt);
    ZQL_DEBUG("删除日志时间：", m_strHasDeleteLogDate);

    // Day-folder names order like their dates as plain strings.
    const QString strDateMin = zql::DayName(tt.addDays(-qint64(m_nLogSaveDay)));
    ZQL_DEBUG("比这个日期小的，全部删掉：", strDateMin);

    const QString strLogDir = m_strLogDir;
    if (strLogDir.isEmpty() || !QDir(strLogDir).exists())
        return 0;

    const QFileInfoList ayEntries = ListEntries(strLogDir);
    for (const QFileInfo &info : ayEntries) {
        if (!info.isDir())
            continue;
        const QString strDirName = info.fileName();
        ZQL_DEBUG("子文件夹：", strDirName);
        if (IsDate(strDirName) && strDirName < strDateMin)
            DeleteDirectory(info.absoluteFilePath());
    }
    return 1;
}

namespace {

// A symbolic link, or on Windows a junction (a mount point any user can
// make): either leads elsewhere and is never gone into.
bool IsLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace

bool DeleteDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    QDir dir(path);
    if (!dir.exists())
        return true;
    ZQL_DEBUG("删除文件夹：", path);

    if (IsLink(QFileInfo(path)))
        return RemoveLink(path);

    const QFileInfoList ayEntries = ListEntries(path);
    for (const QFileInfo &info : ayEntries) {
        // A link to a folder goes through the call below, which reports it
        // like any subfolder and removes it as a link.
        if (IsLink(info) && !info.isDir())
            RemoveLink(info.absoluteFilePath());
        else if (info.isFile())
            dir.remove(info.fileName());
        else
            DeleteDirectory(info.absoluteFilePath());
    }
    // The folder itself only: its parents stay, even when left empty.
    return QDir().rmdir(QFileInfo(path).absoluteFilePath());
}

bool IsDate(QString strDate)
{
    if (strDate.size() != 10)
        return false;
    if (strDate.at(4) != QLatin1Char('-') || strDate.at(7) != QLatin1Char('-'))
        return false;
    const QString strYear = strDate.left(4);
    const QString strMonth = strDate.mid(5, 2);
    const QString strDay = strDate.right(2);
    if (isDigitStr(strYear) && isDigitStr(strMonth) && isDigitStr(strDay)) {
        ZQL_DEBUG("是日期文件夹：", strDate);
        return true;
    }
    return false;
}

bool isDigitStr(QString src)
{
    // Latin-1 bytes: anything beyond ASCII, full-width digits included,
    // is no digit.
    const QByteArray ba = src.toLatin1();
    const char *p = ba.constData();
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p == '\0' && p == ba.constData() + ba.size()) {
        ZQL_DEBUG("纯数字：", src);
        return true;
    }
    ZQL_DEBUG("不是纯数字：", src);
    return false;
}
