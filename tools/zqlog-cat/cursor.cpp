// cursor.cpp -- the state file of --state and the output that knows what
// its consumer has read.
#include "cursor.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <cstdio>

namespace zqlr {

namespace {

// A cursor whose file no run has found for this long is dropped: the file
// is gone (the retention sweep removes old day folders).
constexpr qint64 kForgetMs = 48LL * 3600 * 1000;
// The first line of the state file.
const QByteArray kHeader = "{\"zqlog-cat-state\":2}\n";

// The ids are written as text because a JSON number is held as a double, exact only up to 2^53.
// The compact form has no line breaks, so one cursor is one line, as the loop in open needs. The
// keys must match those FromJson reads.
QByteArray CursorLine(const Cursor &c)
{
    QJsonObject o;
    o.insert(QStringLiteral("volume"), QString::number(c.id.nVolume));
    o.insert(QStringLiteral("index"), QString::number(c.id.nIndex));
    o.insert(QStringLiteral("file"), c.strRel);
    o.insert(QStringLiteral("offset"), double(c.nOffset));
    o.insert(QStringLiteral("last_time"), QString::fromLatin1(c.lastTime));
    o.insert(QStringLiteral("last_type"), c.nLastType);
    o.insert(QStringLiteral("head_len"), double(c.nHeadLen));
    o.insert(QStringLiteral("head_sha1"), QString::fromLatin1(c.headHash));
    o.insert(QStringLiteral("seen"), double(c.nSeenMs));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Cancels the earlier lines of the same id when the file is read again. Appending it spares a
// rewrite of the whole file when a cursor goes.
QByteArray ForgetLine(const FileId &id)
{
    return "{\"volume\":\"" + QByteArray::number(id.nVolume) + "\",\"index\":\"" + QByteArray::number(id.nIndex)
           + "\",\"forget\":true}\n";
}

// A cursor from one line; false when the line is not one.
bool FromJson(const QJsonObject &o, Cursor *pc, bool *pbForget)
{
    Cursor &c = *pc;
    bool bOk1 = false, bOk2 = false;
    c.id.nVolume = o.value(QStringLiteral("volume")).toString().toULongLong(&bOk1);
    c.id.nIndex = o.value(QStringLiteral("index")).toString().toULongLong(&bOk2);
    c.id.bValid = true;
    *pbForget = o.value(QStringLiteral("forget")).toBool();
    // A forget line needs only the two ids; the other fields stay unset.
    if (*pbForget)
        return bOk1 && bOk2;
    c.strRel = o.value(QStringLiteral("file")).toString();
    // The default of -1 makes a missing offset or head length fail the range check at the end
    // instead of passing as 0.
    c.nOffset = qint64(o.value(QStringLiteral("offset")).toDouble(-1));
    c.lastTime = o.value(QStringLiteral("last_time")).toString().toLatin1();
    c.nLastType = o.value(QStringLiteral("last_type")).toInt();
    c.nHeadLen = qint64(o.value(QStringLiteral("head_len")).toDouble(-1));
    c.headHash = o.value(QStringLiteral("head_sha1")).toString().toLatin1();
    c.nSeenMs = qint64(o.value(QStringLiteral("seen")).toDouble());
    return bOk1 && bOk2 && c.nOffset >= 0 && c.nHeadLen >= 0 && c.nHeadLen <= kHeadLen;
}

} // namespace

// The state file keeps these hashes, so with another algorithm or notation the stored cursors
// would no longer agree in headAgrees.
QByteArray HeadHash(const QByteArray &head)
{
    return QCryptographicHash::hash(head, QCryptographicHash::Sha1).toHex();
}

// The path is made absolute at once, so a later change of the working directory does not move the
// state file or the .lock and .tmp files beside it.
StateStore::StateStore(const QString &strPath) : m_strPath(QFileInfo(strPath).absoluteFilePath()) {}

StateStore::~StateStore() = default;

// The lock is taken before the file is read and held as long as m_lock lives, so no other run
// using it can change the cursors in between. Opened is returned only once the file was opened for
// writing or written anew.
StateStore::OpenResult StateStore::open(QString *pstrError)
{
    const QFileInfo fi(m_strPath);
    if (!QFileInfo(fi.absolutePath()).isDir()) {
        *pstrError = QStringLiteral("the folder of the state file does not exist: ") + fi.absolutePath();
        return Unusable;
    }
    if (fi.isDir()) {
        *pstrError = QStringLiteral("not a state file (a folder): ") + m_strPath;
        return Unusable;
    }
    m_lock.reset(new QLockFile(m_strPath + QStringLiteral(".lock")));
    // A run being stopped may still be saving; a lock whose process is
    // gone is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(60000)) {
        if (m_lock->error() == QLockFile::LockFailedError) {
            *pstrError = QStringLiteral("state file in use by another run: ") + m_strPath;
            return InUse;
        }
        *pstrError = QStringLiteral("cannot write in the folder of the state file (") + fi.absolutePath()
                     + QStringLiteral("): no file can be made there");
        return Unusable;
    }
    const QString strCannotWrite = QStringLiteral("cannot write the state file: ") + m_strPath;
    QFile f(m_strPath);
    if (!f.exists()) {
        if (rewrite())
            return Opened;
        *pstrError = strCannotWrite;
        return Unusable;
    }
    // Nothing is written here; asking for write access as well makes a read-only file fail now and
    // not at the first save.
    if (!f.open(QIODevice::ReadWrite)) {
        *pstrError = QStringLiteral("cannot read and write the state file (") + f.errorString()
                     + QStringLiteral("): ") + m_strPath;
        return Unusable;
    }
    const QByteArray all = f.readAll();
    f.close();
    m_nFileBytes = all.size();
    const QString strNotOne = QStringLiteral("not a state file of zqlog-cat: ") + m_strPath;
    const int nFirst = all.indexOf('\n');
    const QByteArray first = nFirst < 0 ? all : all.left(nFirst);
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(first, &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject()) {
        *pstrError = strNotOne;
        return Unusable;
    }
    const QJsonObject head = doc.object();
    // A missing key gives 0, so a file of the present form goes past this block. Here one bad
    // cursor refuses the whole file, while the line form below skips damaged lines.
    if (head.value(QStringLiteral("version")).toInt() == 1) {
        // The form of earlier versions: all cursors in one object.
        for (const QJsonValue &v : head.value(QStringLiteral("files")).toArray()) {
            Cursor c;
            bool bForget = false;
            if (!FromJson(v.toObject(), &c, &bForget) || bForget) {
                *pstrError = strNotOne;
                return Unusable;
            }
            insert(c);
        }
        // Written in this form from now on.
        if (rewrite())
            return Opened;
        *pstrError = strCannotWrite;
        return Unusable;
    }
    if (head.value(QStringLiteral("zqlog-cat-state")).toInt() != 2) {
        *pstrError = strNotOne;
        return Unusable;
    }
    int nBad = 0;
    // Lines are replayed in order, so a later line for an id replaces or cancels an earlier one. A
    // last line without its newline may be an append cut short; when it cannot be read it is left
    // out without being counted.
    for (int i = nFirst + 1; nFirst >= 0 && i < all.size();) {
        int j = all.indexOf('\n', i);
        const bool bLast = j < 0;
        if (bLast)
            j = all.size();
        const QJsonDocument line = QJsonDocument::fromJson(all.mid(i, j - i), &e);
        Cursor c;
        bool bForget = false;
        if (e.error == QJsonParseError::NoError && line.isObject() && FromJson(line.object(), &c, &bForget)) {
            if (bForget)
                forget(c.id);
            else
                insert(c);
        } else if (!bLast) {
            ++nBad;
        }
        i = j + 1;
    }
    // insert and forget marked what was just read as changed, but it is already on disk; without
    // this the next save would append it all again.
    m_dirty.clear();
    m_nCompactBytes = m_nFileBytes;
    if (nBad)
        std::fprintf(stderr, "zqlog-cat: %d damaged lines in the state file %s left out\n", nBad,
                     QFile::encodeName(m_strPath).constData());
    return Opened;
}

// The caller must pass exactly the first nHeadLen bytes of the file, not more. A file shorter than
// the stored offset is refused before any hashing.
bool StateStore::headAgrees(const Cursor &c, qint64 nSize, const QByteArray &head) const
{
    if (nSize < c.nOffset || head.size() != c.nHeadLen)
        return false;
    return HeadHash(head) == c.headHash;
}

// Keeps two indexes in step: m_cursors by id and m_byRel by path. The old path must leave m_byRel
// before the cursor is overwritten, since it is read from there. In m_dirty true asks save for a
// cursor line, false for a forget line.
void StateStore::insert(const Cursor &c)
{
    auto it = m_cursors.find(c.id);
    if (it != m_cursors.end()) {
        if (it->strRel != c.strRel) {
            m_byRel.remove(it->strRel, it->id);
            m_byRel.insert(c.strRel, c.id);
        }
        *it = c;
    } else {
        m_cursors.insert(c.id, c);
        m_byRel.insert(c.strRel, c.id);
    }
    m_dirty.insert(c.id, true);
}

// id is read again after the erase, so it must not be a reference into the cursor being removed.
void StateStore::forget(const FileId &id)
{
    auto it = m_cursors.find(id);
    if (it == m_cursors.end())
        return;
    m_byRel.remove(it->strRel, it->id);
    m_cursors.erase(it);
    m_dirty.insert(id, false);
}

// A cursor may have waited in Output while touch set a newer time, so the later of the two is
// kept. With neither known, the present time is used, as 0 would look long forgotten to rewrite.
void StateStore::apply(const Cursor &c)
{
    auto it = m_cursors.constFind(c.id);
    Cursor to = c;
    const qint64 nSeen = it == m_cursors.cend() ? 0 : it->nSeenMs;
    to.nSeenMs = qMax(nSeen, c.nSeenMs);
    if (!to.nSeenMs)
        to.nSeenMs = QDateTime::currentMSecsSinceEpoch();
    insert(to);
}

// The cursor is not marked dirty, so the new time reaches the disk only with its next line or a
// rewrite.
void StateStore::touch(const FileId &id)
{
    auto it = m_cursors.find(id);
    if (it != m_cursors.end())
        it->nSeenMs = QDateTime::currentMSecsSinceEpoch();
}

bool StateStore::append(const QByteArray &lines)
{
    QFile f(m_strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const bool bOk = f.write(lines) == lines.size() && SyncFile(f);
    if (bOk)
        m_nFileBytes += lines.size();
    return bOk;
}

bool StateStore::rewrite()
{
    const qint64 nNow = QDateTime::currentMSecsSinceEpoch();
    QByteArray data = kHeader;
    for (auto it = m_cursors.begin(); it != m_cursors.end();) {
        // Old cursors are dropped only when m_bComplete is set. erase returns the next iterator,
        // hence no step forward here.
        if (m_bComplete && nNow - it->nSeenMs > kForgetMs) {
            m_byRel.remove(it->strRel, it->id);
            it = m_cursors.erase(it);
            continue;
        }
        data += CursorLine(*it);
        ++it;
    }
    // The data goes to a second file first and replaces the state file only when fully written, so
    // a failure leaves the previous one in place. It is closed before the rename because Windows
    // does not rename an open file.
    QFile tmp(m_strPath + QStringLiteral(".tmp"));
    bool bOk = tmp.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (bOk) {
        bOk = tmp.write(data) == data.size() && SyncFile(tmp);
        tmp.close();
        bOk = bOk && RenameOver(tmp.fileName(), m_strPath);
    }
    if (!bOk) {
        tmp.remove();
        return false;
    }
    m_nFileBytes = m_nCompactBytes = data.size();
    m_dirty.clear();
    return true;
}

bool StateStore::save()
{
    if (m_dirty.isEmpty())
        return true;
    bool bOk;
    // Written anew once the appended lines are more than the cursors.
    if (m_nFileBytes - m_nCompactBytes > qMax<qint64>(1 << 16, m_nCompactBytes)) {
        bOk = rewrite();
    } else {
        QByteArray lines;
        for (auto it = m_dirty.cbegin(); it != m_dirty.cend(); ++it) {
            const auto c = m_cursors.constFind(it.key());
            if (it.value() && c != m_cursors.cend())
                lines += CursorLine(*c);
            else if (!it.value())
                lines += ForgetLine(it.key());
        }
        bOk = append(lines);
        if (bOk)
            m_dirty.clear();
    }
    // Reported once for a row of failures, until a save succeeds. The dirty marks are kept on
    // failure, so the next save tries the same changes again.
    if (!bOk && !m_bFailed)
        std::fprintf(stderr, "zqlog-cat: cannot save the state file %s\n", QFile::encodeName(m_strPath).constData());
    m_bFailed = !bOk;
    return bOk;
}

Output::Output(StateStore *pStore, qint64 nHoldBack) : m_pStore(pStore)
{
    // The hold-back is set only for a pipe with a state file. If limitPipe returns 4096 for a
    // hold-back of 1000, 4096 is used.
    if (m_out.isPipe() && pStore && nHoldBack > 0) {
        // A reader reads at most a pipe-full at a time: with the pipe no
        // larger than the hold-back, what it has read and not handled
        // stays within it (the system makes it at least a page).
        m_nHoldBack = qMax(nHoldBack, m_out.limitPipe(nHoldBack));
    }
    m_nSavedAtMs = QDateTime::currentMSecsSinceEpoch();
}

// The position is the end of the buffered output, counted from the start of the stream, so the
// record's text must be in m_buf before this is called.
void Output::addCursor(const Cursor &c)
{
    if (m_pStore)
        m_pending.emplace_back(m_nQueued + m_buf.size(), c);
}

bool Output::stopped() const
{
    return m_bGone || StopRequested();
}

bool Output::flush()
{
    qint64 nDone = 0;
    while (nDone < m_buf.size() && !stopped()) {
        const qint64 n = m_out.write(m_buf.constData() + nDone, m_buf.size() - nDone, 100);
        // -1 marks the reader as gone for good; another negative result only ends this flush, and
        // the rest stays in m_buf.
        if (n == -1)
            m_bGone = true;
        if (n < 0)
            break;
        nDone += n;
        m_nWritten += n;
        // Also while the consumer is slow: what it took is handed on.
        advance();
    }
    // What leaves m_buf is added to m_nQueued, so their sum, on which the pending positions rest,
    // does not change: 500 queued and 200 buffered become 650 and 50 after 150 bytes.
    m_nQueued += nDone;
    m_buf.remove(0, int(nDone));
    advance();
    return !stopped();
}

void Output::advance(bool bAll)
{
    if (m_pending.empty()) {
        saveIfDue(false);
        return;
    }
    // With 10000 bytes written, 3000 unread and a hold-back of 4096, 7000 are read and 2904 count
    // as taken: cursors up to that position are applied. bAll leaves the hold-back out.
    m_nRead = m_nWritten - unread();
    const qint64 nTaken = m_nRead - (bAll ? 0 : m_nHoldBack);
    while (!m_pending.empty() && m_pending.front().first <= nTaken) {
        // Of several cursors of one file in a row only the last counts.
        if (m_pending.size() < 2 || m_pending[1].first > nTaken || m_pending[1].second.id != m_pending.front().second.id)
            m_pStore->apply(m_pending.front().second);
        m_pending.pop_front();
    }
    saveIfDue(bAll);
}

void Output::saveIfDue(bool bNow)
{
    if (!m_pStore || !m_pStore->dirty())
        return;
    const qint64 nNow = QDateTime::currentMSecsSinceEpoch();
    // Saves at most every 200 ms unless 4 MiB were read since the last one. The marks move on even
    // when save fails, so a failing disk is not tried on each call.
    if (bNow || nNow - m_nSavedAtMs >= 200 || m_nRead - m_nSavedAtRead >= (4 << 20)) {
        m_pStore->save();
        m_nSavedAtMs = nNow;
        m_nSavedAtRead = m_nRead;
    }
}

bool Output::pause(int nMs)
{
    // The stop is asked for again after the wait, so a wait ended by a stop request is not taken
    // for a reader that has gone.
    if (!stopped() && !m_out.waitGone(nMs) && !StopRequested())
        m_bGone = true;
    return !stopped();
}

void Output::drain()
{
    flush();
    while (!stopped() && !m_pending.empty()) {
        advance();
        // With an empty pipe, cursors still pending lie within the hold-back and would not be
        // released by further waiting, so the loop ends and leaves them to the last advance.
        if (m_pending.empty() || unread() == 0)
            break;
        pause(20);
    }
    // Read to the end, the reader still there and this run not stopped:
    // the reader has it all and sees the end of it.
    advance(!stopped() && unread() == 0);
}

} // namespace zqlr
