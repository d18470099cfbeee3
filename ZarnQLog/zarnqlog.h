// zarnqlog.h -- private to the library: the record types, the channel and
// the application object. Hosts use include/zarnqlog_api.h instead.
//
// Names: the classes, members and free functions of the design keep the
// design's own style (CZarnLog, m_strLogDir, GetLogText, CreateDir, IsDate,
// isDigitStr: a C prefix, m_ and a type letter); the helpers in namespace
// zql (the shared mechanics under io/) follow a plain style of their own.
#ifndef ZARNQLOG_H
#define ZARNQLOG_H

#include "zarnqlog_api.h"
#include "io/logfile.h"
#include "io/logtext.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "io/clock.h"

namespace zql {
// strBakPath with "_n" put before its ".log" for n >= 2; strBakPath for 1.
QString NumberedName(const QString &strBakPath, int n);
} // namespace zql

// Record types, the published ones; the integer travels as nLogType and is
// never validated.
enum enLogType {
    ELT_Log_ALL = ZQL_LOG_ALL,           // operation log
    ELT_Log_Debug = ZQL_LOG_DEBUG,       // debug log, or the operation log when merged
    ELT_Log_Error = ZQL_LOG_ERROR,       // operation log and error log
    ELT_Log_File = ZQL_LOG_FILE,         // operation log; also every direct file log line
    ELT_Log_Operator = ZQL_LOG_OPERATOR, // operation log
    ELT_Log_KeyDown = ZQL_LOG_KEYDOWN,   // operation log
    ELT_Log_Common = ZQL_LOG_COMMON      // operation log
};

// Size cap of every log file: a file is full when it holds this many bytes
// or more as a record arrives.
constexpr long gFileMaxSize = 10485760;

// The separator line: one space and 88 "=".
extern const QString gstrFirstChar;

// Makes the folder strDir when nothing of that name exists (the last level
// only); returns whether it exists afterwards.
bool CreateDir(QString strDir);

// One record on its way to a channel: what the caller gave, and the
// result once its bytes reached the operating system.
struct ZarnRecord {
    int nLogType = 0;
    zql::RecordText text;
    int nResult = 1;
    std::atomic<int> nState{0}; // 1: done (its caller may return)
    ZarnRecord *pNext = nullptr;
};

class CZarnLog
{
public:
    CZarnLog();
    ~CZarnLog();
    // Makes the table of every channel's files (for the bound on open
    // files) while theApp is built, so that it outlives every channel.
    static void PrepareFileTable();

    int Initial(QString strLogName, int nServerLog, int nMergeDebugLog);
    int Release();
    // Routes one record to its files. Returns 0 when a file it was routed
    // to could not be opened; whether its bytes were written is known only
    // when the batch is written (WriteRecords).
    int WriteLog(int nLogType, const zql::RecordText &text);

    // Records reach a channel through its queue (REQUIRES theApp's
    // m_mutexApp for Push, so that they keep the order of their calls);
    // one thread at a time, the channel's writer, takes all that wait,
    // writes them with one write per file, and reports each done. Complete
    // returns once rec is done: its caller became the writer, or another
    // thread wrote it meanwhile.
    void Push(ZarnRecord *rec);
    void Complete(ZarnRecord &rec);
    // REQUIRES m_mutexApp. True when no record waits and no thread writes:
    // the caller is then the writer at once and calls WriteAlone after
    // the mutex, with no queue to go through (one thread alone on the
    // channel); false: Push and Complete as usual.
    bool TakeWriter();
    int WriteAlone(ZarnRecord &rec);
    // Waits until no record waits and no thread writes (unload).
    void WaitIdle();
    bool Idle() const; // no writer and no record waiting

    QString m_strLogName;
    int m_nServerLog;
    int m_nMergeDebugLog;
    QByteArray m_baNameUtf8; // m_strLogName in UTF-8, the key of byte lookups

private:
    int WriteCommLog(int nLogType, const zql::RecordText &text);
    int WriteCommLogServer(int nLogType, const zql::RecordText &text);
    int WriteDebugLog(const zql::RecordText &text);
    int WriteDebugLogServer(const zql::RecordText &text);
    int WriteErrorLog(const zql::RecordText &text);

    // One reading of the clock for a record: its date, time and stamp.
    int GetPCCurrentTime(zql::ClockReading &clk);
    QString GetLogPath(QString strDate, QString strTag);
    QString GetLogPath(QString strDate, QString strTime, QString strTag, bool bFirst);
    QString GetErrPath(QString strTime);
    // The timed variant's next file, at the cap or a new day: the first of
    // <name>_<time>_<tag>.log, ..._<tag>_2.log, ... that does not exist,
    // made by this writer alone ("日志路径：" with its path).
    bool BeginTimedFile(zql::LogFile &lf, QString strDate, QString strTime, QString strTag);

    // The operation and debug logs, both variants.
    int WriteDayFile(zql::LogFile &lf, const QString &strTag, int nLogType, const zql::RecordText &text,
                     bool bTimed);
    bool PrepareDayFile(zql::LogFile &lf, zql::ClockReading &clk, const QString &strTag, bool bTimed, bool *pbFirst);
    // Keeps the files open within zql::OpenFileBound(): before the writer
    // opens a file (pOpening), it closes files used longest ago, its own or
    // other channels' whose writer's role it can take at once (never waits).
    void MakeRoom(const zql::LogFile *pOpening);
    // The writer's role for a thread other than the callers' (false: the
    // channel is being written, or records wait), and back, writing what
    // came meanwhile.
    bool TakeWriterNow();
    void ReleaseWriter();
    // Opens a file closed for the bound again, where it was (false: it
    // could not be opened, said with "文件打开失败：").
    bool ReopenParked(zql::LogFile &lf);
    // After a look found lf at nSize: rolls a full file over, or where its
    // roll-over keeps being refused goes on in a file of its own (see
    // kRefusedCap). False when the writer must open lf.strFilePath anew.
    bool AfterLook(zql::LogFile &lf, qint64 nSize, const zql::BackupName &bakName);
    // Writes the records queued, as the channel's writer.
    void WriteRecords();
    void Route(ZarnRecord &rec);
    void WritePendingFiles();
    bool GiveUpWriter();
    int TakeQueued(ZarnRecord **ppHead, ZarnRecord **ppTail);

    CZarnLog(const CZarnLog &);
    CZarnLog &operator=(const CZarnLog &);

    // The three files, each with its path and day (the operation log's
    // m_strFilePathLog and m_strLogDay are m_fileLog.strFilePath and
    // m_fileLog.strDay, and so on; the error log keeps no day).
    zql::LogFile m_fileLog;
    zql::LogFile m_fileDebug;
    zql::LogFile m_fileError;

    // The queue (newest first), the writer's flag, and where its waiting
    // callers sleep once they have waited a while. The queue and the flag
    // have cache lines of their own: callers push to the one while others
    // look at the other, and neither should take the other's line along.
    alignas(64) std::atomic<ZarnRecord *> m_pQueue{nullptr};
    alignas(64) std::atomic<bool> m_bWriting{false};
    std::atomic<int> m_nSleepers{0};
    std::mutex m_mutexSleep;
    std::condition_variable m_cvSleep;
    int *m_pnResult = nullptr; // the record being routed
    int m_nLastBatch = 1;      // records in the writer's last batch
    zql::ClockCache m_clock;   // the writer's
};

// Hashes a channel name's bytes a word at a time: names are short, and the
// byte-wise hash the standard library gives strings costs a record with
// many channels registered about as much again as the lookup itself.
struct NameHash {
    size_t operator()(std::string_view s) const noexcept
    {
        const quint64 k = 0x9E3779B97F4A7C15ull;
        quint64 h = quint64(s.size()) * k;
        const char *p = s.data();
        size_t n = s.size();
        for (; n >= 8; p += 8, n -= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * k;
            h ^= h >> 32;
        }
        quint64 w = 0;
        for (size_t i = 0; i < n; ++i)
            w |= quint64(uchar(p[i])) << (8 * i);
        h = (h ^ w) * k;
        return size_t(h ^ (h >> 32));
    }
};

class CZarnApp
{
public:
    CZarnApp();
    ~CZarnApp();

    int Initial(QString strLogName);
    int InitialEx(QString strLogName, int nServerLog);
    int Release();
    int WriteLog(QString strLogName, int nLogType, QString &strLog);
    // The same for a name given as its nName bytes (UTF-8, or not), without
    // building strings where the name is plain UTF-8 (zql::IsPlainUtf8).
    int WriteLogUtf8(const char *szLogName, int nName, int nLogType, const zql::RecordText &text);
    int WriteFileLog(QString &strFilePath, QString &strLog);
    // The same for a text given as bytes (plain UTF-8) or a string; where
    // the path came as plain UTF-8, szPathUtf8 holds those bytes.
    int WriteFileLog(QString &strFilePath, const zql::RecordText &text, const char *szPathUtf8 = nullptr);

    // The configured address, copied under its own lock: the re-read may
    // replace it while a host thread reads it.
    QString LocalIP();
    // Whether the log root is there to write into. Where it is not (deleted
    // while the host runs, not made at load: a volume mounted late, a
    // folder not writable yet) it is made again, as at load, at most once a
    // second among all threads, so that records land again within a second
    // of a repair. The root itself never moves. Any thread, no lock.
    bool KeepLogDir();

    QList<CZarnLog *> m_ayZarnLog;

private:
    int DeleteLog();
    int GetDebugConfig();

    void LockApp();
    void UnlockApp();
    void CountRecord();
    int HandOver(CZarnLog *log, ZarnRecord &rec);
    void SweepIfNewDay();
    bool ClosedUnderLock();
    void HookExit();
    void PrepareFileLog();
    void CloseFileLog();
    void MakeLogDir();

    QMutex m_mutexApp;
    std::atomic<bool> m_bAppHeld{false}; // for waiters to watch
    // REQUIRES m_mutexApp: name -> channel, so the lookup does not grow
    // with the registry; m_ayZarnLog keeps the order of registration. The
    // second hash holds the names' UTF-8, for callers that hand bytes.
    QHash<QString, CZarnLog *> m_hashZarnLog;
    std::unordered_map<std::string_view, CZarnLog *, NameHash> m_hashUtf8; // views of m_baNameUtf8
    QString m_strHasDeleteLogDate;
    int m_nLogSaveDay;
    int m_nWriteLogNum;
    // Read without m_mutexApp by Initial; replaced by the re-read.
    std::atomic<int> m_nServerLog;
    int m_nMergeDebugLog;
    // Debug.ini's DailySweep: the sweep runs again at the first record of
    // each new day (for hosts that never restart); 0 keeps once per load.
    int m_nDailySweep = 0;
    qint64 m_nSweepCheckSec = 0; // the second last looked at for a new day
    zql::PathProbe m_probeIni;   // Debug.ini, for the re-reads
    // REQUIRES m_mutexApp: the stamp of the Debug.ini the values were read
    // from, where it can be trusted to change with the file.
    zql::PathStamp m_stampIni;
    bool m_bIniStamped = false;
    bool m_bLogDirWithParents = false; // ZARNQLOG_LOG_DIR: made with its parents
    std::atomic<qint64> m_nLogDirTryMs{0}; // the last attempt to make it (MonotonicMs)
    int m_nExitHook = 0;         // records seen until the exit hook is set

public:
    // Read without m_mutexApp by GetDebug; replaced by the re-read.
    std::atomic<int> m_nDebug;
    QString m_strLogDir;
    QString m_strAppDir;

private:
    QMutex m_mutexIP;          // guards m_strLocalIP
    QString m_strLocalIP;
};

extern CZarnApp theApp;

// Set once the library's clean-up has begun (unload, or the process's
// exit): from then on the functions return 0 and touch nothing, so that a
// host thread still calling them meanwhile finds neither the channels nor
// Qt's own objects half torn down. Not a member: it outlives theApp.
extern std::atomic<bool> gbAppClosed;

// Free functions of the retention sweep.
bool DeleteDirectory(const QString &path);
bool IsDate(QString strDate);
bool isDigitStr(QString src);

#endif // ZARNQLOG_H
