// emit.h -- what a record becomes on the output: the filters, the plain
// line or the JSON object (split into parts past --max-record), and -n.
#ifndef ZQLOG_EMIT_H
#define ZQLOG_EMIT_H

#include "cursor.h"
#include "logreader.h"
#include "options.h"

#include <QByteArray>
#include <QHash>

#include <deque>
#include <memory>

class QTextCodec;

namespace zqlr {

// The record's local time stamp in ISO 8601 with the offset from UTC that
// the reader's time zone had then, in ASCII digits; or the moment it names
// in UTC. The offset is looked up once an hour of the records: within an
// hour it changes only where the zone's rules change it, and such an hour
// is looked up record by record.
class IsoClock
{
public:
    // Writes it at d (at most 29 bytes); nothing for a stamp that is not a
    // valid time. Returns the end.
    char *write(std::string_view stamp, char *d);
    // The same in UTC, with "+00:00".
    char *writeUtc(std::string_view stamp, char *d);
    // The moment in UTC in the stamp's own form, over the stamp at d (23
    // bytes); false, and d as it was, when the stamp is not a valid time.
    bool writeUtcStamp(std::string_view stamp, char *d);

private:
    struct Hour {
        char key[13] = {};
        bool bValid = false;   // date and hour exist
        bool bUniform = false; // one offset for the whole hour
        char offset[7] = {};   // "+08:00"
        qint64 nStartMs = 0;   // the hour's start, ms since the epoch (when uniform)
    };
    void lookUp(std::string_view stamp);
    // Whether the stamp is a time of an hour that exists, m_hour then its
    // hour.
    bool validAt(std::string_view stamp);
    bool utcMs(std::string_view stamp, qint64 *pnMs);
    Hour m_hour;
    QHash<QByteArray, Hour> m_hours;
};

// --grep, on the record's text (all its lines, joined by line feeds), in
// Perl's syntax (PCRE2, as QRegularExpression).
class Matcher
{
public:
    Matcher();
    ~Matcher();
    bool compile(const QString &strPattern, QString *pstrError);
    bool matches(const Record &r) const;

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};

// Builds each record's output.
class Formatter
{
public:
    explicit Formatter(const Options &o);
    // Appends the record's line (or its parts) to *pOut.
    void append(const Record &r, QByteArray *pOut);

private:
    const FileStrings &stringsOf(const FileMeta *m);
    void appendJson(const Record &r, QByteArray *pOut);
    void appendPlain(const Record &r, QByteArray *pOut);
    void appendStyled(const Record &r, QByteArray *pOut);
    void appendText(const Record &r, QByteArray *pOut);

    bool m_bJson, m_bLead;
    qint64 m_nMaxRecord;
    bool m_bUtc, m_bEscape, m_bColour;
    bool m_bStyled; // plain lines go through appendStyled
    QByteArray m_host;
    QTextCodec *m_out;
    bool m_bUtf8Out;
    IsoClock m_clock;
    QByteArray m_styled; // a record's text on its way through appendStyled
};

// Control bytes but tab and line feed as \xHH, and C1 control characters
// (U+0080 to U+009F) too where the output is UTF-8: for a terminal, and in
// the channel names --list-channels prints.
void AppendEscaped(const char *p, qint64 n, bool bUtf8, QByteArray *pOut);
// In JSON already escaped: what is left of the control characters (DEL,
// C1) as \u escapes, from byte nFrom of *pBuf on.
void EscapeJsonForTerminal(QByteArray *pBuf, int nFrom);

// --list-channels: one line a channel, or with --json one object.
void AppendChannelList(const QList<ChannelSummary> &channels, const Options &o, QByteArray *pOut);

// Writes p as a JSON string's content at d: escaped, and where it is not
// well-formed UTF-8 with U+FFFD for each byte that is not. d has room for
// 6 * n + 16 bytes; returns the end.
char *EscapeJson(const char *p, qint64 n, char *d);
void AppendJsonEscaped(const char *p, qint64 n, QByteArray *pOut);

// Hands records to the output: each with the cursor reached once it is
// read, filtered ones as a cursor alone. With -n (but not -r, which reads
// the newest first), the catch-up is held back and only its last N records
// are printed.
class Emitter
{
public:
    Emitter(const Options &o, Output *pOut, const Matcher *pMatcher);
    bool wanted(const Record &r) const;
    // A record; pCursor null without --state.
    void take(const Record &r, const std::shared_ptr<FileMeta> &meta, const Cursor *pCursor);
    void takeCursor(const Cursor &c) { m_pOut->addCursor(c); }
    // The catch-up is over: what is held is printed.
    void endCatchUp();
    bool holding() const { return m_bHold; }

private:
    const Options &m_o;
    Output *m_pOut;
    const Matcher *m_pMatcher;
    Formatter m_fmt;
    bool m_bHold;
    std::deque<OwnedRecord> m_held;
};

} // namespace zqlr

#endif // ZQLOG_EMIT_H
