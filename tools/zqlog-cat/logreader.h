// logreader.h -- reading a ZarnQLog log tree back: which files belong to a
// channel, and how their bytes become records.
//
// Records are found in the bytes as they stand in the file: a line that
// begins with a time stamp "yyyy-MM-dd hh:mm:ss:zzz" and a space begins a
// record, every other line continues the one before. Time stamps, prefixes
// and line feeds are the same bytes in every codec the library writes with
// (UTF-8, or the system code page on Windows), so nothing is decoded to find
// them; only a file that is not UTF-8 has its text converted, and only for
// output.
#ifndef ZQLOG_LOGREADER_H
#define ZQLOG_LOGREADER_H

#include "platform.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <string_view>

class QTextCodec;

namespace zqlr {

struct PrefixTable;

constexpr int kStampLen = 23; // "yyyy-MM-dd hh:mm:ss:zzz"

// The 23-character time stamp that opens a record line, followed by the
// space every prefix begins with.
bool StartsRecord(const char *p, qint64 n);
// The separator line the library writes when it opens a file (without its
// line feed).
bool IsSeparator(const char *p, qint64 n);
// A stamp's digits as one number, yyyyMMddhhmmsszzz: ordered as the stamps.
quint64 StampKey(const char *p);
// Whether the bytes are well-formed UTF-8.
bool IsUtf8(const char *p, qint64 n);

// Type names on the command line: numbers 0..6, the reader's names plain,
// debug, error, operator, keydown, common, and the library's own names
// with or without their prefix (ZQL_LOG_ERROR, ELT_Log_Error, error; all
// and file for 0 and 3), in any case. 3 is the same as 0 (plain): a file
// does not tell them apart. False on an unknown word.
bool ParseTypes(const QString &strList, QList<int> *pTypes);
const char *TypeName(int nType);

// How the files' bytes are read: every file in one codec, or (auto) each
// file as UTF-8 when it is UTF-8, else in the fallback codec.
struct CodecChoice {
    QTextCodec *forced = nullptr; // null: auto
    QTextCodec *fallback = nullptr;
};

// A file's codec, decided by the first of its lines that holds a byte
// beyond ASCII: UTF-8 when that line is well-formed UTF-8, else the
// fallback. Until then its bytes read the same either way.
class Encoding
{
public:
    enum State { Undecided, Utf8, Other };
    explicit Encoding(const CodecChoice &choice);
    State state() const { return m_state; }
    // Looks at a line; decides when it holds a byte beyond ASCII.
    void see(const char *p, qint64 n);
    // The codec of the file's bytes (null while undecided or UTF-8).
    QTextCodec *codec() const { return m_state == Other ? m_other : nullptr; }
    // The record type a line's prefix gives (after the stamp) and the
    // prefix's length in bytes.
    int decodePrefix(const char *p, qint64 n, int *pnPrefix) const;

private:
    State m_state = Undecided;
    QTextCodec *m_other = nullptr;
    const PrefixTable *m_table = nullptr; // the prefixes in the file's codec
};

// A file of a channel, as found in the tree.
struct ChannelFile {
    QString strPath;     // absolute
    QString strRel;      // relative to the log root
    QString strDay;      // the day folder's name; empty for the error log
    QString strChannel;
    QString strKind;     // "Log", "Debug" or "Error"
    bool bErrorLog = false;
};

// The log root for a folder: its "Log" subfolder when it has one, else the
// folder itself. Ends with "/".
QString LogRootFor(const QString &strDir);
// Whether a folder name is a day folder's (a valid date, yyyy-MM-dd).
bool IsDayName(const QString &strName);

// Parses a file's name: a day folder's <name>_Log.log, <name>_Debug.log,
// their time-stamped forms <name>_<hh点mm分ss秒>_Log.log, the "_frist" form,
// each also numbered (..._2.log, ..._3.log); or with bErrorLog the log
// root's <name>_Error.log, <name>_Error_<time>.log and their numbered forms.
// The channel is one of names; with names empty any channel, the shortest
// name that leaves a valid rest (a backup's time belongs to the rest).
// False when it is not one.
bool ParseFileName(const QString &strFile, bool bErrorLog, const QStringList &names, QString *pstrChannel,
                   QString *pstrKind);

// The files of the channels named (with none, every channel's) in day
// folders within [strFrom, strTo] (either may be empty); with bErrorLog also
// the error logs in the log root. Sorted by day, then by name, the "_frist"
// file before the timed file of the same time, a numbered file after the
// file of the same name without a number and numbers in their order (_2,
// _3, ..., _10).
QList<ChannelFile> FindChannelFiles(const QString &strRoot, const QStringList &names,
                                    const QString &strFrom, const QString &strTo, bool bErrorLog);
// The same within one folder (a day folder, or the root for error logs).
QList<ChannelFile> FindInFolder(const QString &strRoot, const QString &strDay, const QStringList &names,
                                bool bErrorLog);
// The sort order of FindChannelFiles.
bool FileBefore(const ChannelFile &a, const ChannelFile &b);

// What --list-channels tells of a channel.
struct ChannelSummary {
    QString strName;
    QString strFirstDay, strLastDay; // of its day folders; empty with error logs only
    int nDays = 0;
    int nFiles = 0;
    qint64 nBytes = 0;
};
// The channels of the files found (FindChannelFiles), sorted by name.
QList<ChannelSummary> SummarizeChannels(const QList<ChannelFile> &files);

// What the output writes of a file for each of its records (emit.cpp).
struct FileStrings {
    QByteArray jsonMiddle; // ","file":...,"type_name":"
    QByteArray jsonTail;   // ","channel":...,"host":...,"time_iso":"
    QByteArray plainLead;  // "[channel] " in the output codec
    bool bMade = false;
};

// What every record of one file shares. A file that is renamed gets a new
// one, with the codec and key of the old.
struct FileMeta {
    ChannelFile cf;
    Encoding enc;
    QByteArray key; // what record ids of this file begin with; empty until known
    mutable FileStrings strings;
    explicit FileMeta(const ChannelFile &f, const CodecChoice &choice) : cf(f), enc(choice) {}
};

// The first line of a file (at most its first kKeyLen bytes), from which
// record ids are made: a roll-over renames the file, and a copy moves it,
// but its first line stays.
constexpr qint64 kKeyLen = 1024;
QByteArray FileKey(const ChannelFile &cf, const QByteArray &head);

// One record, as views into the reader's buffer: valid until the reader
// reads on.
struct Record {
    std::string_view raw;  // its lines as in the file, without the last line feed
    std::string_view time; // the stamp; for lines before a file's first stamp, the last one read (or empty)
    std::string_view text; // the host's text: raw after the stamp and prefix
    int nType = 0;
    quint64 nKey = 0;      // the time as one number (yyyyMMddhhmmsszzz; 0 without one), for the order
    qint64 nStart = 0;     // file offset of its first byte
    qint64 nEnd = 0;       // just past its last line
    const FileMeta *pMeta = nullptr;
};

// A record that owns its bytes (held back, or collected from a file's end).
struct OwnedRecord {
    QByteArray bytes;   // raw, then the time when it is not inside raw
    int nRawLen = 0, nTimeAt = 0, nTimeLen = 0, nTextAt = 0;
    int nType = 0;
    quint64 nKey = 0;
    qint64 nStart = 0, nEnd = 0;
    std::shared_ptr<FileMeta> meta;
    OwnedRecord() = default;
    OwnedRecord(const Record &r, const std::shared_ptr<FileMeta> &m);
    Record view() const;
};

// Reads one file's records in file order, from an offset, in large blocks.
// Whole lines only: with bHoldPartial a last line without its line feed is
// left for later (the writer is still at it), and so is the record before
// it when that line may still turn out to continue it; otherwise it is
// read too.
class RecordStream
{
public:
    RecordStream(const ChannelFile &file, const CodecChoice &codecs, bool bHoldPartial);
    RecordStream(const std::shared_ptr<FileMeta> &meta, bool bHoldPartial);
    bool isOpen() const { return m_file.isOpen(); }
    const std::shared_ptr<FileMeta> &meta() const { return m_meta; }
    void setMeta(const std::shared_ptr<FileMeta> &meta) { m_meta = meta; }
    const ChannelFile &channelFile() const { return m_meta->cf; }
    // The next record; false at the end of what is there (or a read error,
    // then error() is set).
    bool next(Record *pRec);
    bool error() const { return m_bError; }
    // Offset just past what next() has consumed.
    qint64 offset() const { return m_nOff; }
    // Reads on from nOffset, where lines without a stamp belong to a record
    // of this time and type (an earlier run's place in the file).
    void seekTo(qint64 nOffset);
    void setContext(const QByteArray &time, int nType);
    QByteArray lastTime() const { return m_lastTime; }
    int lastType() const { return m_nLastType; }
    // Reading ends at nLimit (-1: the end of the file).
    void setLimit(qint64 nLimit) { m_nLimit = nLimit; }
    // Identity, size and modification time of the open file.
    bool stat(FileStat *pStat) { return StatOpen(m_file, pStat); }
    // nLen bytes at nOffset (fewer at the end); the reading place stays.
    QByteArray readAt(qint64 nOffset, qint64 nLen);
    // The start of the last record that begins before nBefore and at or
    // after nFloor (nFloor itself when none): where to read a file's last
    // records from. The stream reads on from where it was.
    qint64 recordStartBefore(qint64 nBefore, qint64 nFloor);

private:
    // Decides the codec from the file's first bytes and makes the record
    // ids' key (for a stream that does not begin at the file's start).
    void lookAtHead();
    bool fill();
    // The line at file offset nFrom: it ends at *pnTo (its line feed, or
    // with *pbWhole false the end of the file). False at the end.
    bool lineAt(qint64 nFrom, qint64 *pnTo, bool *pbWhole);
    const char *at(qint64 nOffset) const { return m_buf.constData() + (nOffset - m_nBufAt); }

    std::shared_ptr<FileMeta> m_meta;
    QFile m_file;
    bool m_bHoldPartial;
    bool m_bError = false;
    bool m_bEof = false;
    bool m_bHeadSeen = false;
    QByteArray m_buf;     // bytes from file offset m_nBufAt
    qint64 m_nBufAt = 0;
    qint64 m_nOff = 0;    // consumed up to here (a file offset)
    qint64 m_nLen = 0;    // valid bytes in m_buf
    qint64 m_nLimit = -1;
    QByteArray m_lastTime;
    int m_nLastType = 0;
    quint64 m_nLastKey = 0;
};

} // namespace zqlr

#endif // ZQLOG_LOGREADER_H
