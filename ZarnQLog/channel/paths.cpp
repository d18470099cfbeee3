// paths.cpp -- the layout of the log tree: day folders and file names.
//
//   <root>2024-03-07/Main_Log.log                      normal variant
//   <root>2024-03-07/Main_09点05分03秒_Log.log          backup / timed file
//   <root>2024-03-07/Main_09点05分03秒_Log_frist.log    timed, first file
//   <root>Main_Error.log, <root>Main_Error_09点05分03秒.log
//   ..._Log_2.log, Main_Error_09点05分03秒_2.log    a backup name already taken,
//                                                   or a timed file's name
//
// Paths are joined piece by piece rather than through QString::arg chains,
// so that a "%1" inside the log root or a channel name stays literal.
#include "../zarnqlog.h"
#include "../io/diag.h"

#include <QDir>

bool CreateDir(QString strDir)
{
    bool bRet = false;
    QDir dir; // the current directory: relative paths count from there
    // Anything of that name counts, a plain file too; the folder paths end
    // in a separator, which would make the system ask for a folder alone.
    QString strName = strDir;
    while (strName.size() > 1 && strName.endsWith(QLatin1Char('/')) && !strName.endsWith(QLatin1String(":/")))
        strName.chop(1);
    if (!dir.exists(strName)) {
        dir.mkdir(strDir);
        ZQL_DEBUG("创建文件夹：", strDir);
    }
    if (dir.exists(strName))
        bRet = true;
    else
        ZQL_DEBUG("文件夹创建失败：", strDir);
    return bRet;
}

// The day folder of strDate, made where missing (and the log root before
// it, where that has gone).
static QString DayFolder(const QString &strDate)
{
    const QString strDateDir = theApp.m_strLogDir + strDate + QLatin1Char('/');
    theApp.KeepLogDir();
    CreateDir(strDateDir);
    return strDateDir;
}

QString CZarnLog::GetLogPath(QString strDate, QString strTag)
{
    const QString strDateDir = DayFolder(strDate);
    const QString strPath = strDateDir + m_strLogName + QLatin1Char('_') + strTag + QStringLiteral(".log");
    ZQL_DEBUG("日志路径：", strPath);
    return strPath;
}

QString CZarnLog::GetLogPath(QString strDate, QString strTime, QString strTag, bool bFirst)
{
    const QString strDateDir = DayFolder(strDate);
    QString strPath = strDateDir + m_strLogName + QLatin1Char('_') + strTime + QLatin1Char('_') + strTag;
    strPath += bFirst ? QStringLiteral("_frist.log") : QStringLiteral(".log");
    ZQL_DEBUG("日志路径：", strPath);
    return strPath;
}

bool CZarnLog::BeginTimedFile(zql::LogFile &lf, QString strDate, QString strTime, QString strTag)
{
    const QString strDateDir = DayFolder(strDate);
    const QString strBase = strDateDir + m_strLogName + QLatin1Char('_') + strTime + QLatin1Char('_') + strTag
                            + QStringLiteral(".log");
    const bool bOpen = zql::OpenNewLog(lf, [&](int n) { return zql::NumberedName(strBase, n); });
    ZQL_DEBUG("日志路径：", lf.strFilePath);
    if (!bOpen)
        ZQL_DEBUG("文件打开失败：", lf.strFilePath);
    return bOpen;
}

QString CZarnLog::GetErrPath(QString strTime)
{
    QString strPath = theApp.m_strLogDir + m_strLogName + QStringLiteral("_Error.log");
    if (!strTime.isEmpty())
        strPath = theApp.m_strLogDir + m_strLogName + QStringLiteral("_Error_") + strTime + QStringLiteral(".log");
    ZQL_DEBUG("报警路径：", strPath);
    return strPath;
}

QString zql::NumberedName(const QString &strBakPath, int n)
{
    if (n <= 1)
        return strBakPath;
    const QString strSuffix = QStringLiteral(".log");
    const QString strNumber = QLatin1Char('_') + QString::number(n);
    if (strBakPath.endsWith(strSuffix))
        return strBakPath.left(strBakPath.size() - strSuffix.size()) + strNumber + strSuffix;
    return strBakPath + strNumber;
}
