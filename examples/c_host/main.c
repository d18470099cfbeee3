/* A plain C host: linked against the library at build time, with no Qt
 * application object anywhere. The library then takes the folder of this
 * executable as the application directory, so the log tree is
 * <folder of zql_example_c>/Log/.
 *
 *   cc main.c $(pkg-config --cflags --libs zarnqlog) -o host
 */
#include <zarnqlog_api.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    char szIP[64];
    int nRc;

    /* Register a channel once; 0 selects one file per day. */
    InitialEx("CHost", 0);

    /* One record of each kind the operation log shows. WriteLog returns 0
     * only when a file the record was routed to could not be written. */
    nRc = WriteLog("CHost", ZQL_LOG_OPERATOR, "operator pressed Start");
    nRc &= WriteLog("CHost", ZQL_LOG_COMMON, "a common record");
    nRc &= WriteLog("CHost", ZQL_LOG_ERROR, "an error: also in Log/CHost_Error.log");
    nRc &= WriteLog("CHost", ZQL_LOG_DEBUG, "dropped unless Debug.ini sets [system] Debug=1");
    nRc &= WriteLog("CHost", ZQL_LOG_ALL, "text over\ntwo lines");

    memset(szIP, 0, sizeof(szIP));
    printf("GetDebug() = %d\n", GetDebug());
    printf("GetLocalIPFromIni() = %d \"%s\"\n", GetLocalIPFromIni(szIP, (int)sizeof(szIP)), szIP);
    printf("WriteLog: %s\n", nRc ? "all written" : "a write failed");
    return nRc ? 0 : 1;
}
