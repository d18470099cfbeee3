/* package_client.c -- a host built against a shipped package alone: its
 * header and one of its import libraries (libZarnQLog.dll.a with MinGW,
 * ZarnQLog.lib with an MSVC-style linker, where it is built without any C
 * runtime). Run in the package's folder with nothing else on the DLL path;
 * exits 0 when the library loaded and wrote its two records, the first in
 * Chinese for the reader's check. */
#include "zarnqlog_api.h"

static int Run(void)
{
    if (Initial("Pkg") != 1)
        return 1;
    /* UTF-8 of "中文" */
    if (WriteLog("Pkg", ZQL_LOG_OPERATOR, "\xe4\xb8\xad\xe6\x96\x87") != 1)
        return 2;
    if (WriteLog("Pkg", ZQL_LOG_OPERATOR, "shipped") != 1)
        return 2;
    if (GetDebug() != 0)
        return 3;
    return 0;
}

#ifdef _MSC_VER
__declspec(dllimport) void __stdcall ExitProcess(unsigned int uExitCode);

void __cdecl mainCRTStartup(void)
{
    ExitProcess((unsigned int)Run());
}
#else
int main(void)
{
    return Run();
}
#endif
