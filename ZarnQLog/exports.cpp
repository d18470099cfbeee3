// exports.cpp -- the six C functions: convert the UTF-8 arguments and hand
// the call to the application object.
#include "zarnqlog_api.h"
#include "zarnqlog.h"
#include "io/platform.h"

#include <climits>
#include <cstring>

namespace {

// A null pointer is the empty string; invalid UTF-8 becomes U+FFFD.
QString FromUtf8(const char *sz)
{
    return sz ? QString::fromUtf8(sz, int(std::strlen(sz))) : QString();
}

// Whether sz (null: the empty string) is plain UTF-8 (zql::IsPlainUtf8) of
// fewer than INT_MAX bytes; *pn receives its length.
ZQL_HOT bool IsPlain(const char *sz, size_t *pn)
{
    *pn = sz ? std::strlen(sz) : 0;
    return *pn < INT_MAX && zql::IsPlainUtf8(sz, qsizetype(*pn));
}

// A record's text: plain UTF-8 as the bytes it is, anything else converted
// into strLog.
ZQL_HOT zql::RecordText TextOf(const char *szLog, QString &strLog)
{
    zql::RecordText text;
    size_t nLog;
    if (IsPlain(szLog, &nLog)) {
        text.pUtf8 = szLog ? szLog : "";
        text.nUtf8 = qsizetype(nLog);
    } else {
        strLog = FromUtf8(szLog);
        text.pStr = &strLog;
    }
    return text;
}

// The library is being cleaned up (unload, the process's exit): nothing
// is touched any more.
inline bool Closed()
{
    return gbAppClosed.load(std::memory_order_acquire);
}

} // namespace

extern "C" {

ZQL_API int ZQL_CALL Initial(const char *szLogName)
{
    if (Closed())
        return 0;
    zql::MeetHostThread();
    return theApp.Initial(FromUtf8(szLogName));
}

ZQL_API int ZQL_CALL InitialEx(const char *szLogName, int nServerLog)
{
    if (Closed())
        return 0;
    zql::MeetHostThread();
    return theApp.InitialEx(FromUtf8(szLogName), nServerLog);
}

ZQL_HOT ZQL_API int ZQL_CALL WriteLog(const char *szLogName, int nLogType, const char *szLog)
{
    // The common case goes without strings: the name is looked up by its
    // bytes and a text of plain UTF-8 is written as the bytes it is,
    // exactly as their conversion to QString and back would write them.
    // Anything else (invalid UTF-8, a leading byte-order mark) takes that
    // conversion.
    if (Closed())
        return 0;
    zql::MeetHostThread();
    const size_t nName = szLogName ? std::strlen(szLogName) : 0;
    QString strLog;
    if (nName < INT_MAX)
        return theApp.WriteLogUtf8(szLogName ? szLogName : "", int(nName), nLogType, TextOf(szLog, strLog));
    strLog = FromUtf8(szLog);
    return theApp.WriteLog(FromUtf8(szLogName), nLogType, strLog);
}

ZQL_API int ZQL_CALL WriteFileLog(const char *szFilePath, const char *szLog)
{
    if (Closed())
        return 0;
    zql::MeetHostThread();
    QString strFilePath = FromUtf8(szFilePath);
    // A path of plain UTF-8 is opened by its own bytes where names are
    // UTF-8; the text goes as WriteLog takes it.
    size_t nPath;
    const char *szPathUtf8 = IsPlain(szFilePath, &nPath) ? szFilePath : nullptr;
    QString strLog;
    return theApp.WriteFileLog(strFilePath, TextOf(szLog, strLog), szPathUtf8);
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
    if (Closed())
        return 0;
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
