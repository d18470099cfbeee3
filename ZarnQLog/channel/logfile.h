// logfile.h -- private: the file mechanics shared by every writer (open for
// appending, encode and write whole lines, roll a full file over).
#ifndef ZARNQLOG_LOGFILE_H
#define ZARNQLOG_LOGFILE_H

#include <QString>
#include <QStringView>

#include <initializer_list>

namespace zql {

class OsFile;

// The bytes a fresh QTextStream on the file would write for strText: the
// locale codec, no byte-order mark.
QByteArray EncodeText(const QString &strText);

// Appends the parts joined, encoded as EncodeText does, in one write, so
// that lines of two processes never interleave; without joining them
// first: the record path hands over time stamp, prefix and text as they
// are. False when not all of it was written.
bool AppendParts(OsFile &file, std::initializer_list<QStringView> ayParts);
// The bytes AppendParts writes.
QByteArray EncodeParts(std::initializer_list<QStringView> ayParts);

// The record text's prefix for nLogType: GetLogText of an empty text.
const QString &LogPrefix(int nLogType);

// Rolls the full file at strPath (open in file) over to the backup name
// strBakPath, or to the first free "_2", "_3", ... form of it. The full
// file is removed only once its content is safe under the backup name;
// when no backup can be made the file keeps taking records and the next
// attempt waits for the next clock second (nSec, *pnFailSec).
// Closes file; the caller opens strPath again.
void RollOver(OsFile &file, const QString &strPath, const QString &strBakPath,
              qint64 nSec, qint64 *pnFailSec);

// strBakPath with "_n" put before its ".log" (n >= 2).
QString NumberedName(const QString &strBakPath, int n);

} // namespace zql

#endif // ZARNQLOG_LOGFILE_H
