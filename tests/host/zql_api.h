// zql_api.h -- test hosts: the six functions, loaded at run time the way a
// host loads the library. The pointer types come from the published header,
// so a changed signature breaks the hosts' build.
#ifndef ZQL_HOST_API_H
#define ZQL_HOST_API_H

#include "zarnqlog_api.h"

#include <QLibrary>
#include <QString>

#include <cstdio>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifndef ZQL_LIBRARY_PATH
#define ZQL_LIBRARY_PATH ""
#endif

struct ZqlApi {
    decltype(&::Initial) Initial = nullptr;
    decltype(&::InitialEx) InitialEx = nullptr;
    decltype(&::WriteLog) WriteLog = nullptr;
    decltype(&::WriteFileLog) WriteFileLog = nullptr;
    decltype(&::GetDebug) GetDebug = nullptr;
    decltype(&::GetLocalIPFromIni) GetLocalIPFromIni = nullptr;

    // Loads $ZQL_LIBRARY, or the library built with the tests, and resolves
    // all six by name; says why not on stderr, led by szHost.
    bool load(QLibrary &lib, const char *szHost)
    {
        QString strPath = QString::fromLocal8Bit(qgetenv("ZQL_LIBRARY"));
        if (strPath.isEmpty())
            strPath = QString::fromUtf8(ZQL_LIBRARY_PATH);
        lib.setFileName(strPath);
        if (!lib.load()) {
            std::fprintf(stderr, "%s: cannot load %s: %s\n", szHost, qPrintable(strPath),
                         qPrintable(lib.errorString()));
            return false;
        }
        if (!resolve(lib, "Initial", Initial) || !resolve(lib, "InitialEx", InitialEx)
            || !resolve(lib, "WriteLog", WriteLog) || !resolve(lib, "WriteFileLog", WriteFileLog)
            || !resolve(lib, "GetDebug", GetDebug) || !resolve(lib, "GetLocalIPFromIni", GetLocalIPFromIni)) {
            std::fprintf(stderr, "%s: a function is missing\n", szHost);
            return false;
        }
        return true;
    }

private:
    template <typename Fn>
    static bool resolve(QLibrary &lib, const char *szName, Fn &fn)
    {
        fn = reinterpret_cast<Fn>(lib.resolve(szName));
        return fn != nullptr;
    }
};

// A crash in any thread of the host ends it at once with the exception's
// code, which its parent sees as a crash, as Windows without a debugger
// does. Wine would start its debugger instead and let the host's other
// threads run on to a normal exit.
#ifdef _WIN32
inline LONG WINAPI ZqlCrashExit(EXCEPTION_POINTERS *pInfo)
{
    ::TerminateProcess(::GetCurrentProcess(), pInfo->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
inline void ExitOnCrash()
{
    ::SetUnhandledExceptionFilter(ZqlCrashExit);
}
#else
inline void ExitOnCrash() {}
#endif

#endif // ZQL_HOST_API_H
