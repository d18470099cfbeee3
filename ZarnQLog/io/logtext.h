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
// joining them first.
QByteArray EncodeParts(std::initializer_list<QStringView> ayParts);

// Whether the n bytes at p are UTF-8 that QString::fromUtf8 takes exactly as
// they stand: well formed (no overlong form, no surrogate, nothing beyond
// U+10FFFF) and not led by a byte-order mark, which fromUtf8 drops. Such
// bytes go into a file written in UTF-8 unchanged.
bool IsPlainUtf8(const char *p, qsizetype n);

// Whether the locale codec (which writes the files and, on POSIX systems,
// the file names) is UTF-8.
bool LocaleIsUtf8();

// Builds what the record path keeps for the process's life (the prefixes),
// at load: made then, it is torn down only after the application object,
// whose clean-up first waits for the records in progress.
void PrepareRecordPath();

// A record's text as its caller gave it: UTF-8 bytes for which IsPlainUtf8
// holds, or a string.
struct RecordText {
    const char *pUtf8 = nullptr;
    qsizetype nUtf8 = 0;
    const QString *pStr = nullptr;
    // About as many bytes as the text takes in the file.
    qsizetype size() const { return pStr ? pStr->size() * 3 : nUtf8; }
};

// Appends the record line -- stamp, the type's prefix, the text, a line
// feed -- in the bytes EncodeText gives for the whole line. Where the
// locale codec is UTF-8 and the text came as plain UTF-8, the caller's
// bytes are copied as they are, without a trip through QString.
void AppendLine(QByteArray &out, QStringView stamp, int nLogType, const RecordText &text);
// Appends the separator line: stamp, the separator text, a line feed.
void AppendSeparator(QByteArray &out, QStringView stamp, QStringView separator);

} // namespace zql

#endif // ZARNQLOG_LOGTEXT_H
