// logreader.h -- reading a ZarnQLog log tree back: which files belong to a
// channel, how their lines become records, and the merge into time order.
#ifndef ZQLOG_LOGREADER_H
#define ZQLOG_LOGREADER_H

#include <QByteArray>
#include <QFile>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

class QTextCodec;

namespace zqlr {

// One record: its time stamp "yyyy-MM-dd hh:mm:ss:zzz", its type decoded
// from the prefix (0 for the two-space prefix, which types 0 and 3 share),
// the host's text (lines joined by "\n") and the lines as they stand in the
// file. Lines before a file's first time stamp form a record of their own
// with an empty time.
struct Record {
    QString strTime;
    int nType = 0;
    QString strText;
    QString strRaw;
    QString strFile; // relative to the log root
    QString strChannel;
    qint64 nEnd = 0; // the file offset just past the record's last line
    QString date() const { return strTime.left(10); }
};

// The 23-character time stamp that opens a record line, followed by the
// space every prefix begins with.
bool StartsRecord(const QString &strLine);
// The separator line the library writes when it opens a file.
bool IsSeparator(const QString &strLine);
// Splits a record line into type and text.
void DecodeLine(const QString &strLine, int *pnType, QString *pstrText);

// Type names on the command line: numbers 0..6, the reader's names plain,
// debug, error, operator, keydown, common, and the library's own names
// with or without their prefix (ZQL_LOG_ERROR, ELT_Log_Error, error; all
// and file for 0 and 3), in any case. 3 is the same as 0 (plain): a file
// does not tell them apart. False on an unknown word.
bool ParseTypes(const QString &strList, QList<int> *pTypes);
QString TypeName(int nType);

// The log root for a folder: its "Log" subfolder when it has one, else the
// folder itself. Ends with "/".
QString LogRootFor(const QString &strDir);

struct ChannelFile {
    QString strPath;     // absolute
    QString strRel;      // relative to the log root
    QString strDay;      // the day folder's name; empty for the error log
    QString strChannel;
    bool bErrorLog = false;
};

// The channel's files: every <day>/<name>_Log.log, <name>_Debug.log, the
// time-stamped and "_frist" forms and numbered backups, in day folders
// within [strFrom, strTo] (either may be empty); with bErrorLog also
// <name>_Error*.log in the log root. Sorted by day, then as the files
// followed each other (see OrderKey in logreader.cpp). An empty
// name takes the files of every channel.
QList<ChannelFile> FindChannelFiles(const QString &strRoot, const QString &strName,
                                    const QString &strFrom, const QString &strTo,
                                    bool bErrorLog);

// What tells a file from every other, whatever its name now: the volume
// (device) and the file index (inode). A roll-over renames the file and
// begins a new one under the old name; this keeps the two apart.
// A volume of 0 is unknown: Wine gives it for a handle whose file was
// renamed after it was opened. Two ids name the same file when their
// indexes agree and their volumes do wherever both are known, so the hash
// takes the index alone.
struct FileId {
    quint64 nVolume = 0;
    quint64 nIndex = 0;
    bool bValid = false;
    bool operator==(const FileId &o) const
    {
        return bValid == o.bValid && nIndex == o.nIndex
               && (nVolume == o.nVolume || nVolume == 0 || o.nVolume == 0);
    }
    bool operator!=(const FileId &o) const { return !(*this == o); }
};
inline uint qHash(const FileId &id, uint nSeed = 0)
{
    return ::qHash(id.nIndex, nSeed);
}

// Reads one file's records in file order, from an offset. Whole lines only:
// with bHoldPartial a last line without its line feed is left for later
// (the writer is still at it); otherwise it is read too.
class RecordStream
{
public:
    RecordStream(const ChannelFile &file, QTextCodec *codec, qint64 nOffset, bool bHoldPartial);
    bool isOpen() const { return m_file.isOpen(); }
    void close() { m_file.close(); }
    // The next record; false at the end.
    bool next(Record *pRec);
    // Bytes consumed so far (whole lines).
    qint64 offset() const { return m_nOffset; }
    // Time and type that continuation lines at the start of a later read
    // inherit (set by the caller in follow mode).
    void setContext(const QString &strTime, int nType) { m_strLastTime = strTime; m_nLastType = nType; }
    QString lastTime() const { return m_strLastTime; }
    int lastType() const { return m_nLastType; }
    const ChannelFile &channelFile() const { return m_cf; }
    // The identity of the open file, which a rename keeps (not valid when
    // it cannot be told), with its size and modification time.
    FileId identity(qint64 *pnSize, qint64 *pnMtime);
    // Up to the last 64 bytes before nOffset, to notice a file written anew.
    QByteArray tail(qint64 nOffset);
    // Goes on reading from nOffset.
    void seekTo(qint64 nOffset);
    // The first nLen bytes (fewer when the file is shorter).
    QByteArray head(qint64 nLen);

private:
    bool readLine(QString *pLine);

    ChannelFile m_cf;
    QFile m_file;
    QTextCodec *m_codec;
    qint64 m_nOffset;
    bool m_bHoldPartial;
    bool m_bHaveLookahead = false;
    QString m_strLookahead;
    QString m_strLastTime;
    int m_nLastType = 0;
};

} // namespace zqlr

#endif // ZQLOG_LOGREADER_H
