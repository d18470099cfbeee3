// options.h -- zqlog-cat's command line.
#ifndef ZQLOG_OPTIONS_H
#define ZQLOG_OPTIONS_H

#include "logreader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace zqlr {

// Exit statuses.
enum ExitCode {
    kExitDone = 0,
    kExitNoFile = 1,      // no log file of the channel (in the date range)
    kExitUsage = 2,       // a bad argument, or a state file that cannot be used
    kExitStateInUse = 3,  // the state file is in use by another run
    kExitUnreadable = 4,  // a file could not be read (the others were printed)
};

struct Options {
    QString strFolder;               // as given
    QStringList names;               // the channels named; empty with --all-channels
    bool bAll = false;
    QString strFromDay, strToDay;    // day folders to look in
    QByteArray since, until;         // stamps, both included
    QList<int> types;                // empty: all
    QString strGrep;
    bool bGrep = false;
    bool bJson = false;
    bool bFollow = false;
    bool bErrorLog = false;
    int nLast = -1;                  // -n
    int nIntervalMs = 250;
    CodecChoice codecs;
    QString strState;
    qint64 nHoldBack = 0;
    qint64 nMaxRecord = 0;           // longest JSON line; 0: no limit
    bool bReverse = false;           // -r: newest first
    bool bUtc = false;               // times given and printed in UTC
    bool bListChannels = false;
    enum ColourWhen { ColourAuto, ColourAlways, ColourNever };
    ColourWhen colour = ColourAuto;
    // From --color and the terminal (main.cpp): control bytes shown
    // escaped, error and debug records coloured.
    bool bEscape = false;
    bool bColour = false;
};

// The default of --max-record: 4 KiB below syslog-ng's log-msg-size of
// 65536 (its default, and what contrib/shipping sets on both ends), for the
// syslog header the receiver counts with the message.
constexpr qint64 kDefaultMaxRecord = 61440;
constexpr qint64 kMinMaxRecord = 4096;

// Parses the arguments (without the program's name). Returns -1 when the
// run goes on; otherwise the exit status (help and version printed: 0; a
// bad argument: its message in *pstrError, 2).
int ParseArgs(const QStringList &args, Options *po, QString *pstrError);

} // namespace zqlr

#endif // ZQLOG_OPTIONS_H
