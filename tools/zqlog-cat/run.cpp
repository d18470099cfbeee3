// run.cpp -- reading the tree: the catch-up merged into time order, -n from
// the files' ends, and following what comes.
#include "run.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <queue>

namespace zqlr {

namespace {

// Bytes of a file's end kept to notice it written anew in place.
constexpr qint64 kTailLen = 64;
// Full looks in a row that must miss a file before it is forgotten.
constexpr int kForgetAfter = 3;
// A full look at the whole tree at least this often (ms), and at least
// every this many looks at the newest folders.
constexpr qint64 kFullEveryMs = 30000;
constexpr int kFullEveryLooks = 120;

// A day folder's name as the first digits of a record's key.
quint64 DayKey(const QString &strDay)
{
    return strDay.leftRef(4).toULongLong() * 10000 + strDay.midRef(5, 2).toULongLong() * 100 + strDay.midRef(8, 2).toULongLong();
}

// A record of a later day than the day folder being read.
bool LaterDay(const Record &r, quint64 nDay)
{
    return r.nKey / 1000000000ull > nDay;
}

// The bytes of a file -r reads at a time (more when a record is longer).
constexpr qint64 kBackBlock = 1 << 18;

} // namespace

struct Run::Source {
    std::unique_ptr<RecordStream> stream;
    FileStat st;
    qint64 nHeadLen = 0;
    QByteArray headHash;
    int nOrder = 0;
    // Records collected from the file's end (-n), read in place of the file.
    std::vector<OwnedRecord> owned;
    size_t nOwnedAt = 0;
    bool bOwned = false;
    // -r: read backwards, the block before nBackAt next; records without a
    // time get nNoTimeKey, for the place they have in time order.
    bool bBackward = false;
    qint64 nBackAt = 0;
    quint64 nNoTimeKey = 0;

    bool next(Record *pRec)
    {
        if (bBackward)
            return nextBackward(pRec);
        if (bOwned) {
            if (nOwnedAt >= owned.size())
                return false;
            *pRec = owned[nOwnedAt++].view();
            return true;
        }
        return stream->next(pRec);
    }
    const ChannelFile &cf() const { return stream->channelFile(); }
    bool nextBackward(Record *pRec);
    void readBlockBefore();
    // The cursor just past rec; the hash covers the first bytes that were
    // there by then.
    Cursor cursorAt(qint64 nOffset, const QByteArray &lastTime, int nLastType)
    {
        if (nHeadLen < kHeadLen && nHeadLen < nOffset) {
            const QByteArray head = stream->readAt(0, kHeadLen);
            nHeadLen = head.size();
            headHash = HeadHash(head);
        }
        Cursor c;
        c.id = st.id;
        c.strRel = cf().strRel;
        c.nOffset = nOffset;
        c.lastTime = lastTime;
        c.nLastType = nLastType;
        c.nHeadLen = nHeadLen;
        c.headHash = headHash;
        return c;
    }
    Cursor cursorAfter(const Record &r)
    {
        return cursorAt(r.nEnd, QByteArray(r.time.data(), int(r.time.size())), r.nType);
    }
};

bool Run::Source::nextBackward(Record *pRec)
{
    while (nOwnedAt == 0) {
        if (nBackAt <= 0)
            return false;
        readBlockBefore();
    }
    *pRec = owned[--nOwnedAt].view();
    if (!pRec->nKey)
        pRec->nKey = nNoTimeKey;
    return true;
}

// The records of the block that ends at nBackAt: from the last record that
// begins kBackBlock bytes or more before it (the file's start at the
// latest).
void Run::Source::readBlockBefore()
{
    RecordStream &s = *stream;
    const qint64 nFrom = s.recordStartBefore(qMax<qint64>(0, nBackAt - kBackBlock) + 1, 0);
    s.seekTo(nFrom);
    s.setLimit(nBackAt);
    s.setContext(QByteArray(), 0);
    owned.clear();
    Record r;
    while (s.next(&r))
        owned.emplace_back(r, s.meta());
    nOwnedAt = owned.size();
    nBackAt = nFrom;
}

Run::Run(const Options &o, const QString &strRoot, StateStore *pStore, Emitter *pEmit, Output *pOut)
    : m_o(o), m_strRoot(strRoot), m_pStore(pStore), m_pEmit(pEmit), m_pOut(pOut),
      // A line not finished yet is left for later when a later read follows.
      m_bHold(o.bFollow || pStore)
{
}

Run::~Run() = default;

void Run::cannotRead(const QString &strPath)
{
    m_bUnreadable = true;
    // Once a file: a follower looks at it again and again.
    if (m_unreadable.contains(strPath))
        return;
    m_unreadable.insert(strPath);
    std::fprintf(stderr, "zqlog-cat: cannot read %s\n", QFile::encodeName(QDir::toNativeSeparators(strPath)).constData());
}

std::unique_ptr<Run::Source> Run::open(const std::shared_ptr<FileMeta> &meta, bool bHold)
{
    std::unique_ptr<Source> src(new Source);
    src->stream.reset(new RecordStream(meta, bHold));
    if (!src->stream->isOpen() || !src->stream->stat(&src->st)) {
        cannotRead(meta->cf.strPath);
        return nullptr;
    }
    return src;
}

// Where a file is read from: where the state file says the consumer
// stopped, else its start.
void Run::startAt(Source &src)
{
    if (!m_pStore || !src.st.id.bValid)
        return;
    const Cursor *c = m_pStore->match(src.st.id, src.cf().strRel, src.st.nSize,
                                      [&](qint64 n) { return src.stream->readAt(0, n); });
    if (!c)
        return;
    src.stream->seekTo(c->nOffset);
    src.stream->setContext(c->lastTime, c->nLastType);
    src.nHeadLen = c->nHeadLen;
    src.headHash = c->headHash;
}

void Run::track(Source &src)
{
    if (!m_o.bFollow || !src.st.id.bValid)
        return;
    Tracked t;
    t.meta = src.stream->meta();
    t.st = src.st;
    t.nOffset = src.stream->offset();
    t.tail = src.stream->readAt(qMax<qint64>(0, t.nOffset - kTailLen), qMin(t.nOffset, kTailLen));
    t.lastTime = src.stream->lastTime();
    t.nLastType = src.stream->lastType();
    t.nHeadLen = src.nHeadLen;
    t.headHash = src.headHash;
    m_tracked.insert(src.st.id, t);
}

// A record to the output, with the cursor past it when there is a state.
void Run::output(Source &src, const Record &r)
{
    if (m_pStore) {
        const Cursor c = src.cursorAfter(r);
        m_pEmit->take(r, src.stream->meta(), &c);
    } else {
        m_pEmit->take(r, src.stream->meta(), nullptr);
    }
}

namespace {

struct Head {
    Run::Source *src;
    Record rec;
};
struct HeadLater {
    bool operator()(const Head &a, const Head &b) const
    {
        if (a.rec.nKey != b.rec.nKey)
            return a.rec.nKey > b.rec.nKey;
        return a.src->nOrder > b.src->nOrder;
    }
};
using Heap = std::priority_queue<Head, std::vector<Head>, HeadLater>;

} // namespace

// Everything there is now, merged into time order. Day folders do not
// overlap in time, so they are opened one after the other; the error log
// spans days and waits in the merge for its turn. False when stopped.
bool Run::dump(const QList<ChannelFile> &files)
{
    std::vector<std::unique_ptr<Source>> sources;
    Heap heap;
    int nOrder = 0;
    auto finish = [&](Source *s) {
        track(*s);
        if (s->stream->error())
            cannotRead(s->cf().strPath);
        s->stream.reset(); // a long history would use up the descriptors
    };
    auto add = [&](const ChannelFile &cf) {
        std::unique_ptr<Source> s = open(std::make_shared<FileMeta>(cf, m_o.codecs), m_bHold);
        if (!s)
            return;
        s->nOrder = nOrder++;
        startAt(*s);
        Head h{s.get(), Record()};
        sources.push_back(std::move(s));
        if (h.src->next(&h.rec))
            heap.push(h);
        else
            finish(h.src);
    };

    QList<QByteArray> days;
    for (const ChannelFile &cf : files) {
        if (cf.bErrorLog)
            add(cf);
        else if (days.isEmpty() || days.last() != cf.strDay.toLatin1())
            days << cf.strDay.toLatin1();
    }
    int nFile = 0;
    for (int i = 0; i <= days.size(); ++i) {
        const bool bLast = i == days.size();
        if (!bLast)
            for (; nFile < files.size() && (files[nFile].bErrorLog || files[nFile].strDay.toLatin1() == days[i]); ++nFile)
                if (!files[nFile].bErrorLog)
                    add(files[nFile]);
        const quint64 nDay = bLast ? 0 : DayKey(QString::fromLatin1(days[i]));
        while (!heap.empty()) {
            if (m_pOut->stopped())
                return false;
            Head h = heap.top();
            // A record of a later day waits for that day's files.
            if (!bLast && LaterDay(h.rec, nDay))
                break;
            heap.pop();
            output(*h.src, h.rec);
            if (h.src->next(&h.rec))
                heap.push(h);
            else
                finish(h.src);
        }
        // The day's files read to their end: nothing refers to them now.
        sources.erase(std::remove_if(sources.begin(), sources.end(),
                                     [](const std::unique_ptr<Source> &s) { return !s->stream; }),
                      sources.end());
    }
    return true;
}

// The last nWant wanted records of a file (after its cursor), read back
// from its end in growing steps; the stream is left at the file's end.
void Run::tailOf(Source &src, int nWant, std::deque<OwnedRecord> *pRecs)
{
    RecordStream &s = *src.stream;
    const qint64 nFloor = s.offset();
    const QByteArray floorTime = s.lastTime();
    const int nFloorType = s.lastType();
    qint64 nSegEnd = -1, nStep = 1 << 16;
    qint64 nPos = s.recordStartBefore(src.st.nSize, nFloor);
    qint64 nEnd = nFloor;
    QByteArray endTime = floorTime;
    int nEndType = nFloorType;
    for (bool bFirst = true;; bFirst = false) {
        s.seekTo(nPos);
        s.setLimit(nSegEnd);
        // A record's first line has its stamp; only at the cursor can lines
        // without one come first.
        if (nPos == nFloor)
            s.setContext(floorTime, nFloorType);
        std::deque<OwnedRecord> seg;
        Record r;
        while (s.next(&r)) {
            if (!m_pEmit->wanted(r))
                continue;
            seg.emplace_back(r, s.meta());
            if (int(seg.size() + pRecs->size()) > nWant)
                seg.pop_front();
        }
        if (s.error())
            cannotRead(src.cf().strPath);
        if (bFirst) {
            nEnd = s.offset();
            endTime = s.lastTime();
            nEndType = s.lastType();
        }
        pRecs->insert(pRecs->begin(), std::make_move_iterator(seg.begin()), std::make_move_iterator(seg.end()));
        while (int(pRecs->size()) > nWant)
            pRecs->pop_front();
        if (int(pRecs->size()) >= nWant || nPos <= nFloor)
            break;
        nSegEnd = nPos;
        nPos = s.recordStartBefore(qMax(nFloor, nPos - nStep) + 1, nFloor);
        nStep *= 2;
    }
    s.setLimit(-1);
    s.seekTo(nEnd);
    s.setContext(endTime, nEndType);
}

// A file none of whose records are printed: read at its end only, for its
// cursor and for following it on.
void Run::cursorAtEnd(Source &src)
{
    RecordStream &s = *src.stream;
    const qint64 nFloor = s.offset();
    const qint64 nPos = s.recordStartBefore(src.st.nSize, nFloor);
    if (nPos > nFloor) {
        s.seekTo(nPos);
        s.setContext(QByteArray(), 0);
    }
    Record r;
    while (s.next(&r)) {
    }
    if (s.error())
        cannotRead(src.cf().strPath);
}

// -n: the last N records. Each file is read from its end, newest day first,
// until the days read hold N of them; the records found are merged as the
// whole would be, and only the last N printed. Every file's cursor then
// stands at its end.
bool Run::last(const QList<ChannelFile> &files)
{
    const int nWant = m_o.nLast;
    const bool bEnds = m_pStore || m_o.bFollow;
    std::vector<std::unique_ptr<Source>> sources(size_t(files.size()));
    int nHave = 0;
    // The error logs span days: their records are all looked at, and
    // counted with none of them.
    auto read = [&](int i, bool bRecords) {
        std::unique_ptr<Source> s = open(std::make_shared<FileMeta>(files[i], m_o.codecs), m_bHold);
        if (!s)
            return;
        s->nOrder = i;
        startAt(*s);
        if (bRecords) {
            std::deque<OwnedRecord> recs;
            tailOf(*s, nWant, &recs);
            if (!files[i].bErrorLog)
                nHave += int(recs.size());
            s->owned.assign(std::make_move_iterator(recs.begin()), std::make_move_iterator(recs.end()));
        } else {
            cursorAtEnd(*s);
        }
        s->bOwned = true;
        sources[size_t(i)] = std::move(s);
    };
    for (int i = files.size() - 1; i >= 0;) {
        if (files[i].bErrorLog) {
            read(i--, nWant > 0);
            continue;
        }
        // One day folder, all its files.
        int j = i;
        while (j >= 0 && !files[j].bErrorLog && files[j].strDay == files[i].strDay)
            --j;
        const bool bRecords = nHave < nWant;
        for (int k = j + 1; k <= i; ++k)
            if (bRecords || bEnds)
                read(k, bRecords);
        i = j;
    }

    // The records found, in the order the whole would have: the error logs
    // from the start, each day's files in its turn.
    Heap heap;
    auto push = [&](int i) {
        Source *s = sources[size_t(i)].get();
        Head h{s, Record()};
        if (s && s->next(&h.rec))
            heap.push(h);
    };
    QList<QByteArray> days;
    for (int i = 0; i < files.size(); ++i) {
        if (files[i].bErrorLog)
            push(i);
        else if (days.isEmpty() || days.last() != files[i].strDay.toLatin1())
            days << files[i].strDay.toLatin1();
    }
    int nFile = 0;
    for (int i = 0; i <= days.size(); ++i) {
        const bool bLast = i == days.size();
        for (; !bLast && nFile < files.size() && (files[nFile].bErrorLog || files[nFile].strDay.toLatin1() == days[i]); ++nFile)
            if (!files[nFile].bErrorLog)
                push(nFile);
        const quint64 nDay = bLast ? 0 : DayKey(QString::fromLatin1(days[i]));
        while (!heap.empty()) {
            Head h = heap.top();
            if (!bLast && LaterDay(h.rec, nDay))
                break;
            heap.pop();
            m_pEmit->take(h.rec, h.src->stream->meta(), nullptr);
            if (h.src->next(&h.rec))
                heap.push(h);
        }
    }
    if (m_pOut->stopped())
        return false;
    m_pEmit->endCatchUp();
    for (auto &s : sources) {
        if (!s)
            continue;
        if (m_pStore)
            m_pEmit->takeCursor(s->cursorAt(s->stream->offset(), s->stream->lastTime(), s->stream->lastType()));
        track(*s);
    }
    return !m_pOut->stopped();
}

namespace {

struct HeadEarlier {
    bool operator()(const Head &a, const Head &b) const
    {
        if (a.rec.nKey != b.rec.nKey)
            return a.rec.nKey < b.rec.nKey;
        return a.src->nOrder < b.src->nOrder;
    }
};

// The first key of the day after a day folder's.
quint64 DayAfterKey(const QString &strDay)
{
    const QDate d = QDate::fromString(strDay, Qt::ISODate).addDays(1);
    return (quint64(d.year()) * 10000 + quint64(d.month()) * 100 + quint64(d.day())) * 1000000000ull;
}

} // namespace

// -r: what dump() prints, newest first (with -n only the newest N). Each
// file is read from its end a block at a time; the day folders from the
// newest, each opened before a record of its day or the day after (which
// its files may hold: written past midnight before the change) is printed.
// Where a file's stamps go back, the merge is not dump()'s exactly.
bool Run::reverse(const QList<ChannelFile> &files)
{
    std::vector<std::unique_ptr<Source>> sources;
    std::priority_queue<Head, std::vector<Head>, HeadEarlier> heap;
    // The order dump() gives them, for ties in time: error logs first.
    QList<int> order;
    for (int i = 0; i < files.size(); ++i)
        if (files[i].bErrorLog)
            order << i;
    for (int i = 0; i < files.size(); ++i)
        if (!files[i].bErrorLog)
            order << i;
    auto add = [&](int nOrder) {
        const ChannelFile &cf = files[order[nOrder]];
        std::unique_ptr<Source> s = open(std::make_shared<FileMeta>(cf, m_o.codecs), false);
        if (!s)
            return;
        s->nOrder = nOrder;
        s->bBackward = true;
        s->nBackAt = s->st.nSize;
        // Lines before a file's first stamp come first of their day folder
        // in dump(): just before its first millisecond.
        s->nNoTimeKey = cf.bErrorLog ? 0 : DayKey(cf.strDay) * 1000000000ull - 1;
        Head h{s.get(), Record()};
        sources.push_back(std::move(s));
        if (h.src->next(&h.rec))
            heap.push(h);
        else if (h.src->stream->error())
            cannotRead(cf.strPath);
    };
    int nNext = files.size() - 1; // in order: the newest day folder's files not opened yet
    for (int i = 0; i < files.size() && files[order[i]].bErrorLog; ++i)
        add(i);
    int nLeft = m_o.nLast;
    while (nLeft != 0 && !m_pOut->stopped()) {
        if (nNext >= 0 && !files[order[nNext]].bErrorLog
            && (heap.empty() || heap.top().rec.nKey < DayAfterKey(files[order[nNext]].strDay) + 1000000000ull)) {
            const QString strDay = files[order[nNext]].strDay;
            while (nNext >= 0 && !files[order[nNext]].bErrorLog && files[order[nNext]].strDay == strDay)
                add(nNext--);
            continue;
        }
        if (heap.empty())
            break;
        Head h = heap.top();
        heap.pop();
        if (nLeft < 0 || m_pEmit->wanted(h.rec)) {
            m_pEmit->take(h.rec, h.src->stream->meta(), nullptr);
            if (nLeft > 0)
                --nLeft;
        }
        if (h.src->next(&h.rec)) {
            heap.push(h);
        } else {
            if (h.src->stream->error())
                cannotRead(h.src->cf().strPath);
            h.src->stream.reset(); // a long history would use up the descriptors
            std::vector<OwnedRecord>().swap(h.src->owned);
        }
    }
    return !m_pOut->stopped();
}

bool Run::catchUp(const QList<ChannelFile> &files)
{
    const bool bOk = m_o.bReverse ? reverse(files) : m_o.nLast >= 0 ? last(files) : dump(files);
    if (bOk && m_pStore)
        m_pStore->setComplete();
    return bOk;
}

// The files of one folder the run reads (relative to the root).
QStringList Run::listFolder(const QString &strDay) const
{
    QStringList rels;
    for (const ChannelFile &cf : FindInFolder(m_strRoot, strDay, m_o.names, strDay.isEmpty()))
        rels << cf.strRel;
    return rels;
}

// What a look between full ones covers: day folders that are new, the
// newest two (where the host writes, and where a roll-over renames), the
// error logs.
QStringList Run::guardList()
{
    QStringList rels;
    QStringList days = QDir(m_strRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    days.erase(std::remove_if(days.begin(), days.end(),
                              [&](const QString &d) {
                                  return !IsDayName(d) || (!m_o.strFromDay.isEmpty() && d < m_o.strFromDay)
                                         || (!m_o.strToDay.isEmpty() && d > m_o.strToDay);
                              }),
               days.end());
    const QSet<QString> now(days.begin(), days.end());
    for (auto it = m_days.begin(); it != m_days.end();) {
        if (now.contains(*it)) {
            ++it;
            continue;
        }
        if (m_watch)
            m_watch->removeFolder(m_strRoot + *it);
        it = m_days.erase(it);
    }
    for (int i = 0; i < days.size(); ++i) {
        const bool bNew = !m_days.contains(days[i]);
        if (bNew) {
            m_days.insert(days[i]);
            if (m_watch)
                m_watch->addFolder(m_strRoot + days[i]);
        }
        if (bNew || i >= days.size() - 2)
            rels += listFolder(days[i]);
    }
    if (m_o.bErrorLog)
        rels += listFolder(QString());
    return rels;
}

QStringList Run::fullList()
{
    QStringList rels = guardList();
    for (const QString &d : qAsConst(m_days))
        rels += listFolder(d);
    return rels;
}

namespace {

// The same file's meta under the name it has now.
std::shared_ptr<FileMeta> Renamed(const std::shared_ptr<FileMeta> &meta, const ChannelFile &cf)
{
    if (meta->cf.strRel == cf.strRel)
        return meta;
    std::shared_ptr<FileMeta> m = std::make_shared<FileMeta>(*meta);
    m->cf = cf;
    m->strings = FileStrings();
    return m;
}

} // namespace

void Run::lookAt(const ChannelFile &cf, std::vector<std::unique_ptr<Source>> *pRound, QSet<FileId> *pSeen)
{
    FileStat st;
    if (!StatPath(cf.strPath, &st))
        return; // gone since (renamed: its new name is looked at too)
    auto it = m_tracked.find(st.id);
    if (it != m_tracked.end() && it->st.nSize == st.nSize && it->st.nMtime == st.nMtime) {
        // Nothing new; renamed perhaps (a roll-over's backup), and then
        // known by its new name.
        pSeen->insert(st.id);
        it->meta = Renamed(it->meta, cf);
        return;
    }
    // Identity, size and content from the file opened, never from the path
    // again: a roll-over may give the path to a new file.
    std::unique_ptr<Source> src =
        open(it != m_tracked.end() ? Renamed(it->meta, cf) : std::make_shared<FileMeta>(cf, m_o.codecs), true);
    if (!src)
        return;
    if (src->st.id != st.id) {
        it = m_tracked.find(src->st.id);
        src->stream->setMeta(it != m_tracked.end() ? Renamed(it->meta, cf) : std::make_shared<FileMeta>(cf, m_o.codecs));
    }
    pSeen->insert(src->st.id);
    if (it != m_tracked.end()) {
        const Tracked &t = *it;
        src->nHeadLen = t.nHeadLen;
        src->headHash = t.headHash;
        qint64 nOffset = t.nOffset;
        QByteArray lastTime = t.lastTime;
        int nLastType = t.nLastType;
        // Emptied in place (and perhaps written again since): read it anew
        // from its start.
        if (src->st.nSize < t.nOffset
            || ((src->st.nSize > t.nOffset || src->st.nMtime != t.st.nMtime)
                && src->stream->readAt(qMax<qint64>(0, t.nOffset - kTailLen), qMin(t.nOffset, kTailLen)) != t.tail)) {
            nOffset = 0;
            lastTime.clear();
            nLastType = 0;
            src->nHeadLen = 0;
            src->headHash.clear();
            src->stream->setMeta(std::make_shared<FileMeta>(cf, m_o.codecs));
        }
        src->stream->seekTo(nOffset);
        src->stream->setContext(lastTime, nLastType);
    } else {
        // Not seen by this run yet: an earlier run may have read it.
        startAt(*src);
    }
    if (src->st.nSize > src->stream->offset())
        pRound->push_back(std::move(src));
    else
        track(*src);
}

// The round's files merged into time order (file order within each).
void Run::merge(std::vector<Source *> &sources)
{
    Heap heap;
    for (Source *s : sources) {
        Head h{s, Record()};
        if (s->next(&h.rec))
            heap.push(h);
        else
            track(*s);
    }
    while (!heap.empty() && !m_pOut->stopped()) {
        Head h = heap.top();
        heap.pop();
        output(*h.src, h.rec);
        if (h.src->next(&h.rec)) {
            heap.push(h);
        } else {
            if (h.src->stream->error())
                cannotRead(h.src->cf().strPath);
            track(*h.src);
        }
    }
}

void Run::look(const QStringList &rels, bool bFull)
{
    std::vector<std::unique_ptr<Source>> round;
    QSet<FileId> seen;
    QSet<QString> done;
    for (const QString &strRel : rels) {
        if (done.contains(strRel))
            continue;
        done.insert(strRel);
        const int nSlash = strRel.indexOf(QLatin1Char('/'));
        ChannelFile cf;
        if (nSlash < 0) {
            if (IsDayName(strRel)) {
                // A new day folder (or one gone).
                if (!m_days.contains(strRel) && QFileInfo(m_strRoot + strRel).isDir()) {
                    m_days.insert(strRel);
                    if (m_watch)
                        m_watch->addFolder(m_strRoot + strRel);
                    for (const QString &r : listFolder(strRel))
                        if (!done.contains(r)) {
                            const int n = r.indexOf(QLatin1Char('/'));
                            ChannelFile f;
                            f.strDay = strRel;
                            f.strRel = r;
                            f.strPath = m_strRoot + r;
                            if (ParseFileName(r.mid(n + 1), false, m_o.names, &f.strChannel, &f.strKind)) {
                                done.insert(r);
                                lookAt(f, &round, &seen);
                            }
                        }
                } else if (m_days.contains(strRel) && !QFileInfo(m_strRoot + strRel).isDir()) {
                    m_days.remove(strRel);
                    if (m_watch)
                        m_watch->removeFolder(m_strRoot + strRel);
                }
                continue;
            }
            if (!m_o.bErrorLog || !ParseFileName(strRel, true, m_o.names, &cf.strChannel, &cf.strKind))
                continue;
            cf.bErrorLog = true;
        } else {
            cf.strDay = strRel.left(nSlash);
            if (!IsDayName(cf.strDay) || (!m_o.strFromDay.isEmpty() && cf.strDay < m_o.strFromDay)
                || (!m_o.strToDay.isEmpty() && cf.strDay > m_o.strToDay)
                || strRel.indexOf(QLatin1Char('/'), nSlash + 1) >= 0
                || !ParseFileName(strRel.mid(nSlash + 1), false, m_o.names, &cf.strChannel, &cf.strKind))
                continue;
        }
        cf.strRel = strRel;
        cf.strPath = m_strRoot + strRel;
        lookAt(cf, &round, &seen);
    }
    // In the order FindChannelFiles gives: ties in time keep it.
    std::sort(round.begin(), round.end(), [](const std::unique_ptr<Source> &a, const std::unique_ptr<Source> &b) {
        return FileBefore(a->cf(), b->cf());
    });
    std::vector<Source *> sources;
    for (size_t i = 0; i < round.size(); ++i) {
        round[i]->nOrder = int(i);
        sources.push_back(round[i].get());
    }
    merge(sources);
    if (bFull) {
        for (auto it = m_tracked.begin(); it != m_tracked.end();) {
            if (seen.contains(it.key())) {
                it->nMissed = 0;
                if (m_pStore)
                    m_pStore->touch(it.key());
                ++it;
            } else if (++it->nMissed >= kForgetAfter) {
                it = m_tracked.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_pOut->flush();
}

void Run::follow()
{
    bool bRootThere = false;
    qint64 nNextFull = 0, nNextGuard = 0;
    int nLooks = 0;
    for (;;) {
        // The root may be removed and made again (the host's Log folder), or
        // events lost: watched anew, and everything looked at.
        const bool bThere = QFileInfo(m_strRoot).isDir();
        if (bThere && !bRootThere) {
            m_watch = Watcher::create(m_strRoot);
            m_days.clear();
            nNextFull = 0;
        } else if (!bThere) {
            m_watch.reset();
        }
        bRootThere = bThere;

        const qint64 nNow = QDateTime::currentMSecsSinceEpoch();
        if (bThere && (nNow >= nNextFull || nLooks >= kFullEveryLooks)) {
            look(fullList(), true);
            nNextFull = nNow + kFullEveryMs;
            nNextGuard = nNow + m_o.nIntervalMs;
            nLooks = 0;
        } else if (bThere && nNow >= nNextGuard) {
            look(guardList(), false);
            nNextGuard = nNow + m_o.nIntervalMs;
            ++nLooks;
        }
        m_pOut->advance();
        // Back soon while cursors wait for the consumer: the state follows
        // what it takes.
        int nWait = int(qBound<qint64>(0, nNextGuard - QDateTime::currentMSecsSinceEpoch(), m_o.nIntervalMs));
        if (m_pOut->waiting())
            nWait = qMin(nWait, 100);
        QStringList changed;
        bool bLost = false;
        if (m_watch) {
            if (!m_watch->wait(nWait, &changed, &bLost))
                break;
            if (!changed.isEmpty() && !bLost)
                m_watch->wait(2, &changed, &bLost); // what else comes with it
        } else if (!m_pOut->pause(nWait)) {
            break;
        }
        if (m_pOut->stopped())
            break;
        if (bLost) {
            bRootThere = false;
            m_watch.reset();
        } else if (!changed.isEmpty()) {
            look(changed, false);
        }
    }
}

} // namespace zqlr
