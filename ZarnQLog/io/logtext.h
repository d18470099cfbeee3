// logtext.h -- private: the text of a record and the bytes it becomes. Used
// by the channels' writers and by the direct file log.
#ifndef ZARNQLOG_LOGTEXT_H
#define ZARNQLOG_LOGTEXT_H

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <initializer_list>

// The record text: the type's prefix followed by strLog.
//   1 " ~调试："  2 " ×错误："  4 " √操作："  5 " *按键："  6 " +普通："
//   0, 3 and every other value: two spaces
QString GetLogText(int nLogType, QString &strLog);

namespace zql {

// The record text's prefix for nLogType: GetLogText of an empty text.
const QString &LogPrefix(int nLogType);

// The bytes a fresh QTextStream on the file would write for strText: the
// locale codec, no byte-order mark.
QByteArray EncodeText(const QString &strText);

// The bytes of the parts joined, encoded as EncodeText does, without
// joining them first: the record path hands over time stamp, prefix and
// text as they are.
QByteArray EncodeParts(std::initializer_list<QStringView> ayParts);

} // namespace zql

#endif // ZARNQLOG_LOGTEXT_H
