/* foreign_host -- a plain C host, built without Qt or a GCC runtime DLL,
 * that has another Qt5Core.dll loaded before it loads ZarnQLog.dll, as a
 * host built with MSVC and its own Qt would.
 *
 *   foreign_host STAND_IN_QT5CORE ZARNQLOG_DLL
 *
 * Calls all six functions in the current folder, which the test made the
 * application folder, and prints "ok" and exits 0 when every result is as
 * expected (Debug.ini there holds Debug=3 and LocalIP=10.1.2.3). */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "zarnqlog_api.h"

/* The pointer types of the published declarations: a changed signature
 * breaks this build. */
typedef __typeof__(&Initial) FnInitial;
typedef __typeof__(&InitialEx) FnInitialEx;
typedef __typeof__(&WriteLog) FnWriteLog;
typedef __typeof__(&WriteFileLog) FnWriteFileLog;
typedef __typeof__(&GetDebug) FnGetDebug;
typedef __typeof__(&GetLocalIPFromIni) FnGetLocalIPFromIni;

static int g_nFailed = 0;

static void Check(const char *szWhat, int nGot, int nWanted)
{
    if (nGot != nWanted) {
        printf("%s: %d, expected %d\n", szWhat, nGot, nWanted);
        ++g_nFailed;
    }
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        printf("usage: foreign_host STAND_IN ZARNQLOG_DLL\n");
        return 2;
    }
    HMODULE hQt = LoadLibraryA(argv[1]);
    if (!hQt) {
        printf("cannot load the stand-in %s: error %lu\n", argv[1], GetLastError());
        return 3;
    }
    HMODULE hLib = LoadLibraryA(argv[2]);
    if (!hLib) {
        printf("LoadLibrary(%s) beside another Qt5Core.dll failed: error %lu\n", argv[2], GetLastError());
        return 4;
    }
    FnInitial Initial = (FnInitial)(void *)GetProcAddress(hLib, "Initial");
    FnInitialEx InitialEx = (FnInitialEx)(void *)GetProcAddress(hLib, "InitialEx");
    FnWriteLog WriteLog = (FnWriteLog)(void *)GetProcAddress(hLib, "WriteLog");
    FnWriteFileLog WriteFileLog = (FnWriteFileLog)(void *)GetProcAddress(hLib, "WriteFileLog");
    FnGetDebug GetDebug = (FnGetDebug)(void *)GetProcAddress(hLib, "GetDebug");
    FnGetLocalIPFromIni GetLocalIPFromIni = (FnGetLocalIPFromIni)(void *)GetProcAddress(hLib, "GetLocalIPFromIni");
    if (!Initial || !InitialEx || !WriteLog || !WriteFileLog || !GetDebug || !GetLocalIPFromIni) {
        printf("a function is missing\n");
        return 5;
    }

    Check("Initial", Initial("Main"), 1);
    Check("InitialEx", InitialEx("Timed", 1), 1);
    Check("WriteLog", WriteLog("Main", 4, "abc"), 1);
    Check("WriteLog error", WriteLog("Timed", 2, "def"), 1);
    Check("WriteFileLog", WriteFileLog("direct.log", "ghi"), 1);
    Check("GetDebug", GetDebug(), 3);
    char szIP[32];
    memset(szIP, 0, sizeof(szIP));
    Check("GetLocalIPFromIni", GetLocalIPFromIni(szIP, (int)sizeof(szIP)), 1);
    Check("the address", strcmp(szIP, "10.1.2.3"), 0);
    /* The module named Qt5Core.dll is still the stand-in. */
    Check("Qt5Core.dll is the stand-in", GetModuleHandleA("Qt5Core.dll") == hQt, 1);
    Check("FreeLibrary", FreeLibrary(hLib) != 0, 1);
    if (g_nFailed == 0)
        printf("ok\n");
    return g_nFailed == 0 ? 0 : 1;
}
