// writefilelog.cpp -- the direct file log: one time-stamped line appended to
// a file the caller names, opened and closed within the call.
#include "../zarnqlog.h"
#include "../diag.h"
#include "../platform.h"
#include "../channel/clock.h"
#include "../channel/logfile.h"

int CZarnApp::WriteFileLog(QString &strFilePath, QString &strLog)
{
    // One lock for every direct-file-log call, never m_mutexApp. A function-
    // local static is built once even when threads race to the first call,
    // and goes before theApp at unload.
    static QMutex mutex;
    mutex.lock();

    zql::ClockReading clk;
    zql::ReadClock(clk);
    ZQL_DEBUG("日志文件：", strFilePath);

    zql::DirectFile file;
    // An empty name cannot be opened; asking Qt would add a warning of its own.
    if (strFilePath.isEmpty() || !file.Open(strFilePath, false)) {
        ZQL_DEBUG("文件打开失败：", strFilePath);
        mutex.unlock();
        return 0;
    }

    if (file.Size() >= gFileMaxSize) {
        // This log keeps no copy: the file starts again empty.
        file.Close();
        QFile::remove(strFilePath);
        ZQL_DEBUG("清空文件：", strFilePath);
        if (!file.Open(strFilePath, true)) {
            mutex.unlock();
            return 0;
        }
    }

    const bool bWritten = file.Append(zql::EncodeParts({clk.stamp, zql::LogPrefix(ELT_Log_File), strLog,
                                                        QStringView(u"\n", 1)}));
    file.Close();
    if (!bWritten) {
        ZQL_DEBUG("写入失败：", strFilePath);
        mutex.unlock();
        return 0;
    }
    mutex.unlock();
    return 1;
}
