// stresscheck.h -- test support for the load tests: run the multithreaded
// stress host (tests/host/zql_stress.cpp) and check every file it left: each
// record there exactly once, whole, on its own line, in its thread's order.
#ifndef ZQL_TEST_STRESSCHECK_H
#define ZQL_TEST_STRESSCHECK_H

#include "hostrun.h"

#include <QList>
#include <QMap>
#include <QProcess>
#include <QSet>

#include <functional>
#include <map>
#include <vector>

// What a stress host printed.
struct StressResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray stdErr;
    QList<long> writerSent, writerFailed, filerSent, filerFailed;
    long nQueries = 0, nQueryBad = 0, nIni = 0, nIPChanges = 0;
    long nPathMessages = 0, nPathsNamed = 0; // "日志路径：", and the paths they named
    QMap<QString, long> messages;   // debug messages of the library, by label
    QStringList notes;
    QString describe() const;
};

// Starts a copy of the stress host in app's folder (under faketime when
// fakeTime is given; the host's own deadline stays on the real clock); the
// caller waits with Finish, which also deletes the process.
QProcess *StartStress(const HostApp &app, const QStringList &args, const QString &fakeTime = QString());
StressResult Finish(QProcess *proc);

// "N0:0,N1:0": channel names with their variant, as --channels takes them.
QString ChannelArg(const QStringList &names, int nVariant);
// strBase0 .. strBase<n-1>.
QStringList Names(const QString &strBase, int n);
long Sum(const QList<long> &l);

// A log file of a channel, and where it sorts among the channel's files.
struct LogFile {
    QString path;
    QString channel;
    bool bError = false;
    bool bTimed = false;
    QString day;      // day folder ("" for the error files in the log root)
    // Within a day: 0 backups (or a timed channel's first file), 1 the day
    // file (the later timed files, the current error file), 2 the files a
    // writer went on in when the file could not be rolled over.
    int nRank = 0;
    QString time;     // "hh点mm分ss秒" of a backup or timed file
    int nNumber = 1;  // the "_n" of a numbered name
    bool operator<(const LogFile &o) const;
};

// Classifies every file under the log root; false (with why) for a file
// that no writer should have made.
bool ListLogFiles(const QString &strLogDir, const QSet<QString> &timedChannels,
                  QMap<QString, QList<LogFile>> &byChannel, QString &why);

// One record text of the stress host: <tag>:<kind>:<thread>:<seq>:<where>:<pad>:END
struct Record {
    QByteArray tag;
    char kind = 0;
    int nThread = -1;
    long nSeq = -1;
    QByteArray where;
};

// What the checks found.
struct Tally {
    // seen[tag][thread][seq]: how many times the record was found
    std::map<QByteArray, std::vector<std::vector<unsigned char>>> seen;
    long nLines = 0;
    long nSeparators = 0;
    long nTorn = 0;   // lines that are no whole record or separator
    long nNul = 0;    // NUL bytes in the files
    QStringList faults;
    void fault(const QString &s);
    void see(const Record &r, long nMaxSeq);
};

struct CheckOptions {
    int nSize = 1024;          // record text bytes
    QList<int> types{4};       // types cycled by sequence number
    char kind = 'W';
    bool bOrderAcrossFiles = true; // one process: order holds over the sorted files
    bool bAllowSeparator = true;
    bool bStampsInOrder = true;
    long nMaxSeq = 1L << 30;
};

// Checks the lines of a sorted list of files of one channel (or one direct
// log file); whereExpected is the <where> field every record must carry.
void CheckFiles(const QList<LogFile> &files, const QByteArray &whereExpected, const CheckOptions &o, Tally &t);

// How the records of one tag compare with what its threads sent.
struct Completeness {
    long nExpected = 0;
    long nLost = 0;        // expected, not found
    long nDuplicated = 0;  // found more than once
    long nUnexpected = 0;  // found, but never sent or not meant for these files
    bool isComplete() const { return nLost == 0 && nDuplicated == 0 && nUnexpected == 0; }
    Completeness &operator+=(const Completeness &o)
    {
        nExpected += o.nExpected;
        nLost += o.nLost;
        nDuplicated += o.nDuplicated;
        nUnexpected += o.nUnexpected;
        return *this;
    }
    QString describe() const;
};

// Every record of every thread of the tag: present exactly once in t when
// expected(thread, seq) says it belongs there, else absent. The first
// faults are added to faults.
Completeness CheckComplete(const Tally &t, const QByteArray &tag, const QList<long> &sent,
                           const std::function<bool(int, long)> &expected, QStringList &faults);

#endif // ZQL_TEST_STRESSCHECK_H
