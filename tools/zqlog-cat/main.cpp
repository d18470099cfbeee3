// zqlog-cat -- prints the records of a ZarnQLog log tree in time order:
// one channel or all of them, across day folders, roll-over backups, both
// file-naming variants and the debug files; optionally the error log too.
//
//   zqlog-cat [options] FOLDER CHANNEL
//   zqlog-cat [options] --all-channels FOLDER
//
// FOLDER is the host's application folder or its Log folder.
#include "cursor.h"
#include "logreader.h"

#include "zarnqlog_api.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextCodec>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <queue>
#include <vector>

using namespace zqlr;

namespace {

struct Options {
    QString strRoot;
    QString strName;                 // empty with --all-channels
    bool bAll = false;
    QString strFromDay, strToDay;    // day folders to look in
    QString strSince, strUntil;      // stamps, both included
    QList<int> types;                // empty: all
    QRegularExpression reGrep;
    bool bGrep = false;
    bool bJson = false;
    bool bFollow = false;
    bool bErrorLog = false;
    int nLast = -1;                  // -n
    int nIntervalMs = 250;
    QTextCodec *codec = nullptr;
};

QTextCodec *g_outCodec = nullptr;
QByteArray g_host;

void Fail(const QString &strMsg, int nCode)
{
    std::fprintf(stderr, "zqlog-cat: %s\n", strMsg.toLocal8Bit().constData());
    std::exit(nCode);
}

bool Wanted(const Options &o, const Record &r)
{
    if (!o.types.isEmpty() && !o.types.contains(r.nType))
        return false;
    if (!o.strSince.isEmpty() || !o.strUntil.isEmpty()) {
        if (r.strTime.isEmpty())
            return false;
        if (!o.strSince.isEmpty() && r.strTime < o.strSince)
            return false;
        if (!o.strUntil.isEmpty() && r.strTime > o.strUntil)
            return false;
    }
    if (o.bGrep && !o.reGrep.match(r.strText).hasMatch())
        return false;
    return true;
}

QByteArray JsonString(const QString &s)
{
    QByteArray out = "\"";
    const QByteArray u = s.toUtf8();
    for (char c : u) {
        const unsigned char uc = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (uc < 0x20) {
                char sz[8];
                std::snprintf(sz, sizeof(sz), "\\u%04x", uc);
                out += sz;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// The record's local time stamp in ISO 8601 with the offset from UTC that
// the reader's time zone had then (the writer's, when both share it), in
// ASCII digits whatever the reader's locale.
QString IsoTime(const QString &strTime)
{
    if (strTime.isEmpty())
        return QString();
    const QDateTime dt = QDateTime::fromString(strTime, QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
    if (!dt.isValid())
        return QString();
    const int nOff = dt.offsetFromUtc();
    const int nAbs = qAbs(nOff) / 60;
    return QLocale::c().toString(dt, QStringLiteral("yyyy-MM-dd'T'hh:mm:ss.zzz")) + (nOff < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2").arg(nAbs / 60, 2, 10, QLatin1Char('0')).arg(nAbs % 60, 2, 10, QLatin1Char('0'));
}

QByteArray Format(const Options &o, const Record &r)
{
    if (o.bJson) {
        // The first four keys keep their order and meaning; the rest follow.
        return "{\"time\":" + JsonString(r.strTime) + ",\"type\":" + QByteArray::number(r.nType)
               + ",\"text\":" + JsonString(r.strText) + ",\"file\":" + JsonString(r.strFile)
               + ",\"type_name\":\"" + TypeName(r.nType).toLatin1() + "\",\"channel\":" + JsonString(r.strChannel)
               + ",\"host\":" + g_host + ",\"time_iso\":" + JsonString(IsoTime(r.strTime)) + "}\n";
    }
    // With every channel the lines would not say whose they are.
    const QString strLead = o.bAll ? QLatin1Char('[') + r.strChannel + QStringLiteral("] ") : QString();
    return g_outCodec->fromUnicode(strLead + r.strRaw + QLatin1Char('\n'));
}

// What this run knows of a file it reads, by the file's identity.
struct FollowState {
    qint64 nOffset = 0;
    qint64 nMtime = 0;
    QByteArray tail; // the last bytes read, to notice a file written anew
    QString strLastTime;
    int nLastType = 0;
    int nMissed = 0; // looks in a row that did not find the file
    qint64 nHeadLen = 0;
    QByteArray headHash;
};

// A file missing from this many looks in a row is forgotten. A listing made
// while the file is renamed to its backup name can miss it; were it
// forgotten at once, it would be read again from its start under its new
// name and printed twice.
const int kForgetAfter = 40;

// One open file being read, with what a cursor needs of it.
struct Source {
    std::unique_ptr<RecordStream> stream;
    FileId id;
    qint64 nSize = 0, nMtime = 0;
    qint64 nHeadLen = 0;
    QByteArray headHash;

    Source(const ChannelFile &cf, QTextCodec *codec, bool bHoldPartial)
        : stream(new RecordStream(cf, codec, 0, bHoldPartial))
    {
        id = stream->identity(&nSize, &nMtime);
    }
    // The cursor just past rec; the hash covers the first bytes that were
    // there by then.
    Cursor cursorAfter(const Record &rec)
    {
        if (nHeadLen < kHeadLen && nHeadLen < rec.nEnd) {
            const QByteArray head = stream->head(kHeadLen);
            nHeadLen = head.size();
            headHash = HeadHash(head);
        }
        Cursor c;
        c.id = id;
        c.strRel = stream->channelFile().strRel;
        c.nOffset = rec.nEnd;
        c.strLastTime = rec.strTime;
        c.nLastType = rec.nType;
        c.nHeadLen = nHeadLen;
        c.headHash = headHash;
        return c;
    }
};

// Where a file is read from: where the state file says the consumer
// stopped, else its start.
void StartAt(Source &src, StateStore *pStore)
{
    if (!pStore || !src.id.bValid)
        return;
    const Cursor *c = pStore->match(src.id, src.stream->channelFile().strRel, src.nSize,
                                    [&](qint64 n) { return src.stream->head(n); });
    if (!c)
        return;
    src.stream->seekTo(c->nOffset);
    src.stream->setContext(c->strLastTime, c->nLastType);
    src.nHeadLen = c->nHeadLen;
    src.headHash = c->headHash;
}

// Hands records to the output: each with the cursor reached once it is
// read, filtered ones as a cursor alone. With -n, the catch-up is held back
// and only its last N records are printed.
class Emitter
{
public:
    Emitter(const Options &o, Output *pOut) : m_o(o), m_pOut(pOut), m_bHold(o.nLast >= 0) {}

    void take(const Record &r, const Cursor &c)
    {
        const bool bWanted = Wanted(m_o, r);
        if (!m_bHold) {
            m_pOut->add(bWanted ? Format(m_o, r) : QByteArray(), &c);
            return;
        }
        if (!bWanted) {
            // Filtered records between two printed ones collapse into one
            // cursor a file.
            if (m_held.empty() || m_held.back().bRecord)
                m_held.emplace_back();
            m_held.back().group.insert(c.id, c);
            return;
        }
        Held h;
        h.bRecord = true;
        h.rec = r;
        h.cursor = c;
        m_held.push_back(h);
        ++m_nHeldRecords;
        while (m_nHeldRecords > m_o.nLast)
            release(false);
    }
    // The catch-up is over: what is held is printed.
    void endCatchUp()
    {
        while (!m_held.empty())
            release(true);
        m_bHold = false;
    }

private:
    struct Held {
        bool bRecord = false;
        Record rec;
        Cursor cursor;
        QHash<FileId, Cursor> group;
    };
    void release(bool bPrint)
    {
        Held h = m_held.front();
        m_held.pop_front();
        if (h.bRecord) {
            --m_nHeldRecords;
            m_pOut->add(bPrint ? Format(m_o, h.rec) : QByteArray(), &h.cursor);
        } else {
            for (const Cursor &c : h.group)
                m_pOut->add(QByteArray(), &c);
        }
    }

    const Options &m_o;
    Output *m_pOut;
    bool m_bHold;
    std::deque<Held> m_held;
    int m_nHeldRecords = 0;
};

struct Head {
    Source *src;
    Record rec;
    int nOrder;
};
struct HeadLater {
    bool operator()(const Head &a, const Head &b) const
    {
        const int c = a.rec.strTime.compare(b.rec.strTime);
        if (c != 0)
            return c > 0;
        return a.nOrder > b.nOrder;
    }
};

FollowState StateOf(Source &src)
{
    FollowState st;
    st.nMtime = src.nMtime;
    st.nOffset = src.stream->offset();
    st.tail = src.stream->tail(st.nOffset);
    st.strLastTime = src.stream->lastTime();
    st.nLastType = src.stream->lastType();
    st.nHeadLen = src.nHeadLen;
    st.headHash = src.headHash;
    return st;
}

// Everything there is now, merged into time order. Day folders do not
// overlap in time, so they are opened one after the other; the error log
// spans days and waits in the merge for its turn. False when stopped.
bool Dump(const Options &o, const QList<ChannelFile> &files, StateStore *pStore, Emitter *pEmit, Output *pOut,
          QHash<FileId, FollowState> *pStates)
{
    // A line not finished yet is left for later when a later read follows.
    const bool bHold = o.bFollow || pStore;
    std::vector<std::unique_ptr<Source>> sources;
    std::priority_queue<Head, std::vector<Head>, HeadLater> heap;
    int nOrder = 0;

    auto finish = [&](Source *s) {
        if (pStates && s->id.bValid)
            pStates->insert(s->id, StateOf(*s));
        s->stream->close(); // a long history would use up the descriptors
    };
    auto add = [&](const ChannelFile &cf) {
        sources.emplace_back(new Source(cf, o.codec, bHold));
        Source *s = sources.back().get();
        if (!s->stream->isOpen()) {
            std::fprintf(stderr, "zqlog-cat: cannot read %s\n", cf.strPath.toLocal8Bit().constData());
            return;
        }
        StartAt(*s, pStore);
        Head h{s, Record(), nOrder++};
        if (s->stream->next(&h.rec))
            heap.push(h);
        else
            finish(s);
    };

    QStringList days;
    for (const ChannelFile &cf : files) {
        if (cf.bErrorLog)
            add(cf);
        else if (!days.contains(cf.strDay))
            days << cf.strDay;
    }
    for (int i = 0; i <= days.size(); ++i) {
        const bool bLast = i == days.size();
        if (!bLast)
            for (const ChannelFile &cf : files)
                if (!cf.bErrorLog && cf.strDay == days[i])
                    add(cf);
        while (!heap.empty()) {
            if (pOut->stopped())
                return false;
            Head h = heap.top();
            // A record of a later day waits for that day's files.
            if (!bLast && h.rec.date() > days[i])
                break;
            heap.pop();
            pEmit->take(h.rec, h.src->cursorAfter(h.rec));
            if (h.src->stream->next(&h.rec))
                heap.push(h);
            else
                finish(h.src);
        }
    }
    return true;
}

QList<ChannelFile> Find(const Options &o)
{
    return FindChannelFiles(o.strRoot, o.strName, o.strFromDay, o.strToDay, o.bErrorLog);
}

// Like tail -f: new lines of every file, new files (a new day, a new
// time-stamped file, the file begun again after a roll-over) from their
// start, and a file renamed to its backup name from where it stopped.
void Follow(const Options &o, QHash<FileId, FollowState> states, StateStore *pStore, Emitter *pEmit, Output *pOut)
{
    while (pOut->pause(o.nIntervalMs)) {
        const QList<ChannelFile> files = Find(o);
        QHash<FileId, FollowState> seen;
        // Each file's new records in file order; merged below.
        std::vector<std::vector<std::pair<Record, Cursor>>> perFile;
        for (const ChannelFile &cf : files) {
            // Identity, size and content from the file opened, never from
            // the path again: a roll-over may give the path to a new file.
            Source src(cf, o.codec, true);
            const FileId key = src.id;
            if (!key.bValid || seen.contains(key))
                continue;
            FollowState st;
            if (states.contains(key)) {
                st = states.value(key);
                src.nHeadLen = st.nHeadLen;
                src.headHash = st.headHash;
                // Emptied in place (and perhaps written again since): read
                // it anew from its start.
                if (src.nSize < st.nOffset
                    || ((src.nSize > st.nOffset || src.nMtime != st.nMtime) && src.stream->tail(st.nOffset) != st.tail))
                    st = FollowState();
                src.stream->seekTo(st.nOffset);
                src.stream->setContext(st.strLastTime, st.nLastType);
            } else {
                // Not seen by this run yet: an earlier run may have read it.
                StartAt(src, pStore);
                st.nOffset = src.stream->offset();
            }
            st.nMtime = src.nMtime;
            st.nMissed = 0;
            if (src.nSize > st.nOffset) {
                perFile.emplace_back();
                Record r;
                while (src.stream->next(&r))
                    perFile.back().emplace_back(r, src.cursorAfter(r));
            }
            const FollowState now = StateOf(src);
            seen.insert(key, now);
        }
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            if (seen.contains(it.key()) || it->nMissed >= kForgetAfter)
                continue;
            FollowState st = it.value();
            ++st.nMissed;
            seen.insert(it.key(), st);
        }
        states = seen;
        // Time order across files, file order within each.
        std::vector<size_t> at(perFile.size(), 0);
        for (;;) {
            int nBest = -1;
            for (size_t i = 0; i < perFile.size(); ++i) {
                if (at[i] >= perFile[i].size())
                    continue;
                if (nBest < 0 || perFile[i][at[i]].first.strTime < perFile[size_t(nBest)][at[size_t(nBest)]].first.strTime)
                    nBest = int(i);
            }
            if (nBest < 0)
                break;
            const auto &rc = perFile[size_t(nBest)][at[size_t(nBest)]++];
            pEmit->take(rc.first, rc.second);
        }
        pOut->flush();
        if (pStore)
            pStore->save(200);
    }
}

// "yyyy-MM-dd", "yyyy-MM-dd HH:mm[:ss[.zzz]]" (or with a T) as a stamp of
// the files' form. Parts left out are the start of the period given, or
// with bEnd its last millisecond: a day alone is the whole day, a minute
// the whole minute.
bool ParseWhen(const QString &strArg, bool bEnd, QString *pstrStamp)
{
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\d)(?:[ T](\\d\\d):(\\d\\d)(?::(\\d\\d)(?:[.:,](\\d{1,3}))?)?)?$"));
    const QRegularExpressionMatch m = re.match(strArg.trimmed());
    if (!m.hasMatch() || !QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd")).isValid())
        return false;
    QString h = m.captured(2), mi = m.captured(3), sec = m.captured(4), ms = m.captured(5);
    if (ms.isEmpty()) {
        ms = bEnd ? QStringLiteral("999") : QStringLiteral("000");
        if (sec.isEmpty()) {
            sec = bEnd ? QStringLiteral("59") : QStringLiteral("00");
            if (mi.isEmpty()) {
                mi = sec;
                h = bEnd ? QStringLiteral("23") : QStringLiteral("00");
            }
        }
    } else {
        ms = ms.leftJustified(3, QLatin1Char('0'));
    }
    if (!QTime(h.toInt(), mi.toInt(), sec.toInt(), ms.toInt()).isValid())
        return false;
    *pstrStamp = m.captured(1) + QLatin1Char(' ') + h + QLatin1Char(':') + mi + QLatin1Char(':') + sec
                 + QLatin1Char(':') + ms;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zqlog-cat"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZARNQLOG_VERSION_STRING));
    g_outCodec = QTextCodec::codecForLocale();
    g_host = JsonString(QSysInfo::machineHostName());

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Prints the records of one channel (or with --all-channels of every channel) of a ZarnQLog log "
        "tree in time order: all day folders, roll-over backups, both file-naming variants and the "
        "debug files.\n"
        "Types: plain (0 and 3), debug (1), error (2), operator (4), keydown (5), common (6); also the "
        "library's names ZQL_LOG_ERROR, ELT_Log_Error, all, file.\n"
        "Times: yyyy-MM-dd, yyyy-MM-dd HH:mm[:ss[.zzz]] or with T; local time.\n"
        "Exit status: 0 done, 1 no file of the channel found, 2 bad arguments or state file, 3 state "
        "file in use."));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The application folder or its Log folder."));
    p.addPositionalArgument(QStringLiteral("channel"), QStringLiteral("The channel name (not with --all-channels)."));
    const QCommandLineOption optFrom(QStringLiteral("from"), QStringLiteral("First day, yyyy-MM-dd."), QStringLiteral("date"));
    const QCommandLineOption optTo(QStringLiteral("to"), QStringLiteral("Last day, yyyy-MM-dd."), QStringLiteral("date"));
    const QCommandLineOption optSince(QStringLiteral("since"),
        QStringLiteral("Records from this time on (a day alone: from its start)."), QStringLiteral("time"));
    const QCommandLineOption optUntil(QStringLiteral("until"),
        QStringLiteral("Records up to this time, included (a day alone: to its end; a minute: to its end)."),
        QStringLiteral("time"));
    const QCommandLineOption optType(QStringLiteral("type"),
        QStringLiteral("Only these record types, comma-separated names or numbers."), QStringLiteral("list"));
    const QCommandLineOption optGrep(QStringLiteral("grep"),
        QStringLiteral("Only records whose text matches this regular expression (Perl syntax)."),
        QStringLiteral("regex"));
    const QCommandLineOption optLast(QStringLiteral("n"),
        QStringLiteral("Only the last N matching records (with --follow: then go on)."), QStringLiteral("N"));
    const QCommandLineOption optJson(QStringLiteral("json"),
        QStringLiteral("One JSON object a record: time, type, text, file, type_name, channel, host, time_iso."));
    const QCommandLineOption optFollow({QStringLiteral("f"), QStringLiteral("follow")},
        QStringLiteral("Go on printing records as they are written, like tail -f."));
    const QCommandLineOption optAll(QStringLiteral("all-channels"),
        QStringLiteral("Every channel of the tree, merged in time order; no channel argument."));
    const QCommandLineOption optState(QStringLiteral("state"),
        QStringLiteral("Start after the last record an earlier run with this state file printed and its "
                       "reader read; keep the place there."),
        QStringLiteral("file"));
    const QCommandLineOption optHoldBack(QStringLiteral("hold-back"),
        QStringLiteral("With --state behind a pipe: a record counts as taken only once the reader has read "
                       "this many bytes past it, and the pipe holds no more than that; for a reader that "
                       "drops what it has read but not yet handled when it stops (syslog-ng's program() "
                       "source). After a stop those records come again: none is skipped."),
        QStringLiteral("bytes"));
    const QCommandLineOption optError(QStringLiteral("error-log"),
        QStringLiteral("Also read <channel>_Error*.log in the log root. Its lines repeat the "
                       "error records of the operation log, so they appear twice."));
    const QCommandLineOption optCodec(QStringLiteral("codec"),
        QStringLiteral("Codec of the files (default: the locale's, as the library writes them)."),
        QStringLiteral("name"));
    const QCommandLineOption optInterval(QStringLiteral("interval"),
        QStringLiteral("Milliseconds between looks at the files with --follow (default 250)."),
        QStringLiteral("ms"), QStringLiteral("250"));
    const QCommandLineOption optVersion(QStringLiteral("version"), QStringLiteral("Prints the version."));
    p.addOptions({optFrom, optTo, optSince, optUntil, optType, optGrep, optLast, optJson, optFollow, optAll,
                  optState, optHoldBack, optError, optCodec, optInterval, optVersion});
    p.process(app);

    if (p.isSet(optVersion)) {
        std::printf("zqlog-cat %s\n", ZARNQLOG_VERSION_STRING);
        return 0;
    }

    Options o;
    o.bAll = p.isSet(optAll);
    const QStringList pos = p.positionalArguments();
    if (o.bAll && pos.size() != 1)
        Fail(QStringLiteral("with --all-channels only a folder is given (see --help)"), 2);
    if (!o.bAll && pos.size() != 2)
        Fail(QStringLiteral("a folder and a channel name are needed (see --help)"), 2);
    if (!o.bAll) {
        o.strName = pos[1];
        if (o.strName.isEmpty())
            Fail(QStringLiteral("the channel name is empty"), 2);
    }
    o.bJson = p.isSet(optJson);
    o.bFollow = p.isSet(optFollow);
    o.bErrorLog = p.isSet(optError);
    for (const QCommandLineOption *opt : {&optFrom, &optTo}) {
        if (!p.isSet(*opt))
            continue;
        const QString v = p.value(*opt);
        if (v.size() != 10 || !QDate::fromString(v, QStringLiteral("yyyy-MM-dd")).isValid())
            Fail(QStringLiteral("not a date (yyyy-MM-dd): ") + v, 2);
        QString strStamp;
        ParseWhen(v, opt == &optTo, &strStamp);
        if (opt == &optFrom)
            o.strSince = strStamp;
        else
            o.strUntil = strStamp;
    }
    for (const QCommandLineOption *opt : {&optSince, &optUntil}) {
        if (!p.isSet(*opt))
            continue;
        QString strStamp;
        if (!ParseWhen(p.value(*opt), opt == &optUntil, &strStamp))
            Fail(QStringLiteral("not a time (yyyy-MM-dd[ HH:mm[:ss[.zzz]]]): ") + p.value(*opt), 2);
        // Beside --from/--to the narrower bound holds.
        if (opt == &optSince && (o.strSince.isEmpty() || strStamp > o.strSince))
            o.strSince = strStamp;
        if (opt == &optUntil && (o.strUntil.isEmpty() || strStamp < o.strUntil))
            o.strUntil = strStamp;
    }
    o.strFromDay = o.strSince.left(10);
    o.strToDay = o.strUntil.left(10);
    if (p.isSet(optType) && !ParseTypes(p.value(optType), &o.types))
        Fail(QStringLiteral("unknown record type in: ") + p.value(optType), 2);
    if (p.isSet(optGrep)) {
        o.reGrep = QRegularExpression(p.value(optGrep));
        if (!o.reGrep.isValid())
            Fail(QStringLiteral("not a regular expression (") + o.reGrep.errorString() + QStringLiteral("): ")
                     + p.value(optGrep), 2);
        o.reGrep.optimize();
        o.bGrep = true;
    }
    if (p.isSet(optLast)) {
        bool bOk = false;
        o.nLast = p.value(optLast).toInt(&bOk);
        if (!bOk || o.nLast < 0)
            Fail(QStringLiteral("not a number of records: ") + p.value(optLast), 2);
    }
    if (p.isSet(optCodec)) {
        o.codec = QTextCodec::codecForName(p.value(optCodec).toLatin1());
        if (!o.codec)
            Fail(QStringLiteral("unknown codec: ") + p.value(optCodec), 2);
    } else {
        o.codec = QTextCodec::codecForLocale();
    }
    bool bOk = false;
    o.nIntervalMs = p.value(optInterval).toInt(&bOk);
    if (!bOk || o.nIntervalMs < 1)
        Fail(QStringLiteral("not a number of milliseconds: ") + p.value(optInterval), 2);

    qint64 nHoldBack = 0;
    if (p.isSet(optHoldBack)) {
        nHoldBack = p.value(optHoldBack).toLongLong(&bOk);
        if (!bOk || nHoldBack < 0)
            Fail(QStringLiteral("not a number of bytes: ") + p.value(optHoldBack), 2);
        if (!p.isSet(optState))
            Fail(QStringLiteral("--hold-back needs --state"), 2);
    }

    if (!QFileInfo(pos[0]).isDir())
        Fail(QStringLiteral("no such folder: ") + pos[0], 2);
    o.strRoot = LogRootFor(pos[0]);

    InstallStopHandlers();
    std::unique_ptr<StateStore> store;
    if (p.isSet(optState)) {
        if (p.value(optState).isEmpty() || QFileInfo(p.value(optState)).isDir())
            Fail(QStringLiteral("not a state file: ") + p.value(optState), 2);
        store.reset(new StateStore(p.value(optState)));
        QString strError;
        if (!store->open(&strError))
            Fail(strError, strError.startsWith(QStringLiteral("state file in use")) ? 3 : 2);
    }

    const QList<ChannelFile> files = Find(o);
    if (files.isEmpty() && !o.bFollow) {
        if (o.bAll)
            std::fprintf(stderr, "zqlog-cat: no log file under %s\n", o.strRoot.toLocal8Bit().constData());
        else
            std::fprintf(stderr, "zqlog-cat: no log file of channel %s under %s\n",
                         o.strName.toLocal8Bit().constData(), o.strRoot.toLocal8Bit().constData());
        return 1;
    }
    Output out(store.get(), nHoldBack);
    Emitter emitter(o, &out);
    QHash<FileId, FollowState> states;
    if (Dump(o, files, store.get(), &emitter, &out, o.bFollow ? &states : nullptr)) {
        emitter.endCatchUp();
        out.flush();
        if (o.bFollow) {
            if (store)
                store->save(0);
            Follow(o, states, store.get(), &emitter, &out);
        } else if (store) {
            // Done when the reader has read it all (or stops).
            out.drain();
        }
    }
    out.advance();
    if (store)
        store->save(0);
    return 0;
}
