/* consumer.c -- the smallest host: registers a channel, writes one record,
 * and exits 0 only when every call gave its documented result. */
#include <zarnqlog_api.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    const char *szText = argc > 1 ? argv[1] : "consumer";
    char szIP[64];
    int nFailed = 0;

    memset(szIP, 0, sizeof(szIP));
    if (Initial("Consumer") != 1) { fprintf(stderr, "Initial failed\n"); ++nFailed; }
    if (InitialEx("Consumer", 0) != 1) { fprintf(stderr, "InitialEx failed\n"); ++nFailed; }
    if (WriteLog("Consumer", ZQL_LOG_OPERATOR, szText) != 1) { fprintf(stderr, "WriteLog failed\n"); ++nFailed; }
    if (GetDebug() != 0) { fprintf(stderr, "GetDebug: not 0 without Debug.ini\n"); ++nFailed; }
    if (GetLocalIPFromIni(szIP, (int)sizeof(szIP)) != 0) { fprintf(stderr, "GetLocalIPFromIni: not 0\n"); ++nFailed; }
    printf("consumer: %s\n", nFailed ? "FAILED" : "ok");
    return nFailed ? 1 : 0;
}
