// inifile.h -- private: Debug.ini's text read the way QSettings reads an
// INI file, from bytes already read, in any of the encodings Windows
// editors save.
//
// QSettings parses only files: it cannot be handed bytes, so it cannot be
// given a file's text in another encoding, and it reads a file again only
// when its size or modification time changed. This reader takes the bytes
// the library read itself. For a file without a byte-order mark its results
// are those of QSettings in IniFormat with the codec given (the library's
// GB2312): the same lines, sections, keys, escapes, quotes, lists,
// "@Type(...)" values and case rules, the same lazy parsing of one section
// per key asked for; the tests compare the two on a table of files and
// under the fuzzer. A file with a mark is read as its text in UTF-8 with a
// mark would be: QSettings takes such a file for UTF-8 (unless a codec set
// afterwards overrides it, as the library's did).
#ifndef ZARNQLOG_INIFILE_H
#define ZARNQLOG_INIFILE_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>

class QTextCodec;

namespace zql {

class IniFile
{
public:
    // data: the whole file. codec: the text of a file without a byte-order
    // mark (null: Latin-1, as QSettings without a codec); a file beginning
    // with the UTF-8, UTF-16LE or UTF-16BE mark is read as that.
    IniFile(const QByteArray &data, QTextCodec *codec);

    // QSettings::value(strKey): the value, or an invalid QVariant when the
    // key is absent. As with QSettings, which keys a lookup can find depends
    // on the keys asked for before it, so ask in the same order.
    QVariant value(const QString &strKey);

private:
    struct Section {
        QString strKey;    // the section's name and "/", as first written
        QByteArray data;   // its lines, every occurrence of it
    };
    void ParseSection(const Section &section);

    QTextCodec *m_codec;
    QMap<QString, Section> m_unparsed; // by the section's name as compared
    QMap<QString, QVariant> m_parsed;  // by the key as compared
};

// What the library takes from Debug.ini, read through value (an IniFile's,
// or QSettings' to compare with), key by key in the library's order.
struct DebugSettings {
    int nDebug = 0;      // absent: 0
    int nLogSaveDay = 0;
    int nServerLog = 0;
    int nDailySweep = 0;
    bool bMerge = false; // MergeDebugLog present (else the last value stays)
    int nMerge = 0;
    bool bIP = false;    // LocalIP present (else the last value stays)
    QString strIP;
};
DebugSettings ReadDebugSettings(const std::function<QVariant(const QString &)> &value);

} // namespace zql

#endif // ZARNQLOG_INIFILE_H
