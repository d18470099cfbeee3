// exports.cpp -- the six C functions: convert the UTF-8 arguments and hand
// the call to the application object.
#include "zarnqlog_api.h"
#include "zarnqlog.h"

#include <cstring>

namespace {

// A null pointer is the empty string; invalid UTF-8 becomes U+FFFD.
QString FromUtf8(const char *sz)
{
    return sz ? QString::fromUtf8(sz, int(std::strlen(sz))) : QString();
}

} // namespace

extern "C" {

ZQL_API int ZQL_CALL Initial(const char *szLogName)
{
    return theApp.Initial(FromUtf8(szLogName));
}

ZQL_API int ZQL_CALL InitialEx(const char *szLogName, int nServerLog)
{
    return theApp.InitialEx(FromUtf8(szLogName), nServerLog);
}

ZQL_API int ZQL_CALL WriteLog(const char *szLogName, int nLogType, const char *szLog)
{
    QString strLog = FromUtf8(szLog);
    return theApp.WriteLog(FromUtf8(szLogName), nLogType, strLog);
}

ZQL_API int ZQL_CALL WriteFileLog(const char *szFilePath, const char *szLog)
{
    QString strFilePath = FromUtf8(szFilePath);
    QString strLog = FromUtf8(szLog);
    return theApp.WriteFileLog(strFilePath, strLog);
}

ZQL_API int ZQL_CALL GetDebug(void)
{
    return theApp.m_nDebug.load(std::memory_order_relaxed);
}

ZQL_API int ZQL_CALL GetLocalIPFromIni(char *szIP, int nsize)
{
    if (nsize <= 0)
        return -1;
    if (!szIP)
        return -2;
    const QString strLocalIP = theApp.LocalIP();
    if (strLocalIP.isEmpty())
        return 0;
    const QByteArray baIP = strLocalIP.toUtf8();
    const int nBuffer = baIP.size();
    // The text must be strictly shorter than the buffer: room for the NUL.
    if (nBuffer >= nsize)
        return -3;
    std::memcpy(szIP, baIP.constData(), size_t(nBuffer));
    szIP[nBuffer] = '\0';
    return 1;
}

} // extern "C"
