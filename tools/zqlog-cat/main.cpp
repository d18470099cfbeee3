// zqlog-cat -- prints one channel's records from a ZarnQLog log tree in time
// order: across day folders, roll-over backups, both file-naming variants
// and the debug files; optionally the error log too.
//
//   zqlog-cat [options] FOLDER CHANNEL
//
// FOLDER is the host's application folder or its Log folder.
#include "logreader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDate>
#include <QFileInfo>
#include <QHash>
#include <QTextCodec>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <queue>
#include <vector>

using namespace zqlr;

namespace {

struct Options {
    QString strRoot;
    QString strName;
    QString strFrom, strTo;
    QList<int> types; // empty: all
    bool bJson = false;
    bool bFollow = false;
    bool bErrorLog = false;
    int nIntervalMs = 250;
    QTextCodec *codec = nullptr;
};

QTextCodec *g_outCodec = nullptr;

void Fail(const QString &strMsg, int nCode)
{
    std::fprintf(stderr, "zqlog-cat: %s\n", strMsg.toLocal8Bit().constData());
    std::exit(nCode);
}

bool Wanted(const Options &o, const Record &r)
{
    if (!o.types.isEmpty() && !o.types.contains(r.nType))
        return false;
    if (!o.strFrom.isEmpty() || !o.strTo.isEmpty()) {
        const QString d = r.date();
        if (d.isEmpty())
            return false;
        if (!o.strFrom.isEmpty() && d < o.strFrom)
            return false;
        if (!o.strTo.isEmpty() && d > o.strTo)
            return false;
    }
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

void Print(const Options &o, const Record &r)
{
    QByteArray line;
    if (o.bJson) {
        line = "{\"time\":" + JsonString(r.strTime) + ",\"type\":" + QByteArray::number(r.nType)
               + ",\"text\":" + JsonString(r.strText) + ",\"file\":" + JsonString(r.strFile) + "}\n";
    } else {
        line = g_outCodec->fromUnicode(r.strRaw + QLatin1Char('\n'));
    }
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
}

// What follow mode knows of a file, by the file's identity.
struct FollowState {
    qint64 nOffset = 0;
    qint64 nMtime = 0;
    QByteArray tail; // the last bytes read, to notice a file written anew
    QString strLastTime;
    int nLastType = 0;
    int nMissed = 0; // looks in a row that did not find the file
};

// A file missing from this many looks in a row is forgotten. A listing made
// while the file is renamed to its backup name can miss it; were it
// forgotten at once, it would be read again from its start under its new
// name and printed twice.
const int kForgetAfter = 40;

struct Head {
    RecordStream *stream;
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

// Everything there is now, merged into time order. Day folders do not
// overlap in time, so they are opened one after the other; the error log
// spans days and waits in the merge for its turn.
void Dump(const Options &o, const QList<ChannelFile> &files, QHash<FileId, FollowState> *pStates)
{
    std::vector<std::unique_ptr<RecordStream>> streams;
    std::priority_queue<Head, std::vector<Head>, HeadLater> heap;
    int nOrder = 0;

    auto finish = [&](RecordStream *s) {
        if (!pStates)
            return;
        qint64 nSize = 0;
        FollowState st;
        const FileId key = s->identity(&nSize, &st.nMtime);
        if (!key.bValid)
            return;
        st.nOffset = s->offset();
        st.tail = s->tail(st.nOffset);
        st.strLastTime = s->lastTime();
        st.nLastType = s->lastType();
        pStates->insert(key, st);
    };
    auto add = [&](const ChannelFile &cf) {
        streams.emplace_back(new RecordStream(cf, o.codec, 0, o.bFollow));
        RecordStream *s = streams.back().get();
        if (!s->isOpen()) {
            std::fprintf(stderr, "zqlog-cat: cannot read %s\n", cf.strPath.toLocal8Bit().constData());
            return;
        }
        Head h{s, Record(), nOrder++};
        if (s->next(&h.rec))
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
            Head h = heap.top();
            // A record of a later day waits for that day's files.
            if (!bLast && h.rec.date() > days[i])
                break;
            heap.pop();
            if (Wanted(o, h.rec))
                Print(o, h.rec);
            if (h.stream->next(&h.rec))
                heap.push(h);
            else
                finish(h.stream);
        }
    }
    std::fflush(stdout);
}

// Like tail -f: new lines of every file of the channel, new files (a new
// day, a new time-stamped file, the file begun again after a roll-over) from
// their start, and a file renamed to its backup name from where it stopped.
[[noreturn]] void Follow(const Options &o, QHash<FileId, FollowState> states)
{
    for (;;) {
        QThread::msleep(o.nIntervalMs);
        const QList<ChannelFile> files = FindChannelFiles(o.strRoot, o.strName, o.strFrom, o.strTo, o.bErrorLog);
        QHash<FileId, FollowState> seen;
        std::vector<Record> recs;
        for (const ChannelFile &cf : files) {
            // Identity, size and content from the file opened, never from
            // the path again: a roll-over may give the path to a new file.
            RecordStream s(cf, o.codec, 0, true);
            qint64 nSize = 0, nMtime = 0;
            const FileId key = s.identity(&nSize, &nMtime);
            if (!key.bValid || seen.contains(key))
                continue;
            FollowState st = states.value(key);
            // Emptied in place (and perhaps written again since): read it
            // anew from its start.
            if (nSize < st.nOffset
                || ((nSize > st.nOffset || nMtime != st.nMtime) && s.tail(st.nOffset) != st.tail))
                st = FollowState();
            st.nMtime = nMtime;
            st.nMissed = 0;
            if (nSize > st.nOffset) {
                s.seekTo(st.nOffset);
                s.setContext(st.strLastTime, st.nLastType);
                Record r;
                while (s.next(&r))
                    if (Wanted(o, r))
                        recs.push_back(r);
                st.nOffset = s.offset();
                st.tail = s.tail(st.nOffset);
                st.strLastTime = s.lastTime();
                st.nLastType = s.lastType();
            }
            seen.insert(key, st);
        }
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            if (seen.contains(it.key()) || it->nMissed >= kForgetAfter)
                continue;
            FollowState st = it.value();
            ++st.nMissed;
            seen.insert(it.key(), st);
        }
        states = seen;
        std::stable_sort(recs.begin(), recs.end(),
                         [](const Record &a, const Record &b) { return a.strTime < b.strTime; });
        for (const Record &r : recs)
            Print(o, r);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zqlog-cat"));
    g_outCodec = QTextCodec::codecForLocale();

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Prints the records of one channel of a ZarnQLog log tree in time order: all day "
        "folders, roll-over backups, both file-naming variants and the debug files.\n"
        "Types: plain (0 and 3), debug (1), error (2), operator (4), keydown (5), common (6).\n"
        "Exit status: 0 done, 1 no file of the channel found, 2 bad arguments."));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The application folder or its Log folder."));
    p.addPositionalArgument(QStringLiteral("channel"), QStringLiteral("The channel name."));
    const QCommandLineOption optFrom(QStringLiteral("from"), QStringLiteral("First day, yyyy-MM-dd."), QStringLiteral("date"));
    const QCommandLineOption optTo(QStringLiteral("to"), QStringLiteral("Last day, yyyy-MM-dd."), QStringLiteral("date"));
    const QCommandLineOption optType(QStringLiteral("type"),
        QStringLiteral("Only these record types, comma-separated names or numbers."), QStringLiteral("list"));
    const QCommandLineOption optJson(QStringLiteral("json"),
        QStringLiteral("One JSON object a record: {\"time\",\"type\",\"text\",\"file\"}."));
    const QCommandLineOption optFollow({QStringLiteral("f"), QStringLiteral("follow")},
        QStringLiteral("Go on printing records as they are written, like tail -f."));
    const QCommandLineOption optError(QStringLiteral("error-log"),
        QStringLiteral("Also read <channel>_Error*.log in the log root. Its lines repeat the "
                       "error records of the operation log, so they appear twice."));
    const QCommandLineOption optCodec(QStringLiteral("codec"),
        QStringLiteral("Codec of the files (default: the locale's, as the library writes them)."),
        QStringLiteral("name"));
    const QCommandLineOption optInterval(QStringLiteral("interval"),
        QStringLiteral("Milliseconds between looks at the files with --follow (default 250)."),
        QStringLiteral("ms"), QStringLiteral("250"));
    p.addOptions({optFrom, optTo, optType, optJson, optFollow, optError, optCodec, optInterval});
    p.process(app);

    const QStringList pos = p.positionalArguments();
    if (pos.size() != 2)
        Fail(QStringLiteral("a folder and a channel name are needed (see --help)"), 2);

    Options o;
    o.strName = pos[1];
    o.bJson = p.isSet(optJson);
    o.bFollow = p.isSet(optFollow);
    o.bErrorLog = p.isSet(optError);
    for (const QCommandLineOption *opt : {&optFrom, &optTo}) {
        if (!p.isSet(*opt))
            continue;
        const QString v = p.value(*opt);
        if (v.size() != 10 || !QDate::fromString(v, QStringLiteral("yyyy-MM-dd")).isValid())
            Fail(QStringLiteral("not a date (yyyy-MM-dd): ") + v, 2);
        (opt == &optFrom ? o.strFrom : o.strTo) = v;
    }
    if (p.isSet(optType) && !ParseTypes(p.value(optType), &o.types))
        Fail(QStringLiteral("unknown record type in: ") + p.value(optType), 2);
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

    if (!QFileInfo(pos[0]).isDir())
        Fail(QStringLiteral("no such folder: ") + pos[0], 2);
    o.strRoot = LogRootFor(pos[0]);

    const QList<ChannelFile> files = FindChannelFiles(o.strRoot, o.strName, o.strFrom, o.strTo, o.bErrorLog);
    if (files.isEmpty() && !o.bFollow) {
        std::fprintf(stderr, "zqlog-cat: no log file of channel %s under %s\n",
                     o.strName.toLocal8Bit().constData(), o.strRoot.toLocal8Bit().constData());
        return 1;
    }
    QHash<FileId, FollowState> states;
    Dump(o, files, o.bFollow ? &states : nullptr);
    if (o.bFollow)
        Follow(o, states);
    return 0;
}
