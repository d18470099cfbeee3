// cursor.h -- where an earlier run stopped (--state): for each file of the
// tree, the end of the last record the consumer took, and the output that
// tells how much of what was written the consumer has taken.
#ifndef ZQLOG_CURSOR_H
#define ZQLOG_CURSOR_H

#include "platform.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <deque>
#include <memory>

class QLockFile;

namespace zqlr {

// How far one file has been taken. The identity finds the file again
// after a rename; the hash of its first bytes tells it from another file
// that was given the same identity later (a number reused after a delete)
// and finds it again when it was moved or copied and has a new identity.
struct Cursor {
    FileId id;
    QString strRel;        // the name it had, relative to the log root
    qint64 nOffset = 0;    // just past the last record taken
    QByteArray lastTime;   // of that record: lines without a stamp that
    int nLastType = 0;     // follow it belong to it
    qint64 nHeadLen = 0;   // how many first bytes the hash covers
    QByteArray headHash;   // SHA-1 of them
    qint64 nSeenMs = 0;    // when a run last found the file
};

// The first bytes a cursor's hash covers at most.
constexpr qint64 kHeadLen = 1024;
QByteArray HeadHash(const QByteArray &head);

// The state file: a first line naming its form, then one line a cursor.
// A save appends the cursors that moved since the last one (and flushes
// them to disk); when the appended lines outgrow the cursors themselves,
// the file is written anew beside it and renamed over it. A later line of
// a file replaces the earlier ones; a last line cut short (a power cut in
// the middle of a save) is left out, which only sets that file back.
class StateStore
{
public:
    enum OpenResult { Opened, InUse, Unusable };
    explicit StateStore(const QString &strPath);
    ~StateStore();
    // Takes the lock beside the state file (another run with the same
    // file, e.g. one being stopped, saves first) and reads it.
    OpenResult open(QString *pstrError);
    // The cursor of this file: by identity when its first bytes agree, else
    // (its identity changed: moved, copied) by name and first bytes. The
    // file must be at least as long as the cursor's offset. Null for a
    // file not read before. headOf(n) gives the file's first n bytes.
    template <typename HeadOf>
    const Cursor *match(const FileId &id, const QString &strRel, qint64 nSize, HeadOf headOf);
    void apply(const Cursor &c);
    // The file was found (a cursor of a file no run finds for 48 hours is
    // dropped).
    void touch(const FileId &id);
    // From now on cursors of files not found for 48 hours may be dropped:
    // this run has looked at every file there is.
    void setComplete() { m_bComplete = true; }
    bool dirty() const { return !m_dirty.isEmpty(); }
    // Writes what moved since the last save; false (and a message) when
    // it cannot.
    bool save();

private:
    bool headAgrees(const Cursor &c, qint64 nSize, const QByteArray &head) const;
    void insert(const Cursor &c);
    void forget(const FileId &id);
    bool rewrite();
    bool append(const QByteArray &lines);

    QString m_strPath;
    std::unique_ptr<QLockFile> m_lock;
    QHash<FileId, Cursor> m_cursors;
    QMultiHash<QString, FileId> m_byRel;
    QHash<FileId, bool> m_dirty;     // true: moved; false: forgotten
    bool m_bComplete = false;
    bool m_bFailed = false;   // the last save failed: said once
    qint64 m_nFileBytes = 0;  // the state file's size
    qint64 m_nCompactBytes = 0; // its size when last written anew
};

// Standard output with a count of the bytes the consumer has read: behind
// a pipe, what was written but is still in the pipe is not read yet, and a
// consumer that stops loses it. Records are written in batches; each
// record's cursor is held until the consumer has read past its last byte,
// and with a hold-back until it has read that many bytes more: a consumer
// that reads ahead of what it handles (and drops that when it stops) may
// then get the last records again after a stop, but never misses one. A
// run that ends because everything is written and read hands over all.
// The state is saved whenever cursors moved and 200 ms have passed or the
// consumer has taken 4 MiB since the last save, also while a write waits
// for a slow consumer.
class Output
{
public:
    Output(StateStore *pStore, qint64 nHoldBack);
    // Where records are written to, before flush(); addCursor() after each.
    QByteArray &buffer() { return m_buf; }
    // The cursor reached once everything before it is read.
    void addCursor(const Cursor &c);
    // Writes when enough is queued. False when stopped (a signal) or the
    // consumer is gone.
    bool maybeFlush() { return m_buf.size() < kFlushAt || flush(); }
    // Writes what is queued.
    bool flush();
    // Hands the store every cursor the consumer has read past, and saves
    // when it is time.
    void advance(bool bAll = false);
    // Whether cursors wait for the consumer (a waiting loop then comes back
    // soon).
    bool waiting() const { return !m_pending.empty() || (m_pStore && m_pStore->dirty()); }
    // Waits until the consumer has read everything, stops or is gone.
    void drain();
    // Waits up to nMs for a signal or the consumer going away (false then).
    bool pause(int nMs);
    bool stopped() const;

private:
    static constexpr int kFlushAt = 1 << 18;
    qint64 unread() const { return m_out.unread(); }
    void saveIfDue(bool bNow);

    StateStore *m_pStore;
    StdOut m_out;
    QByteArray m_buf;
    qint64 m_nQueued = 0;   // bytes given so far
    qint64 m_nWritten = 0;  // bytes written to the descriptor
    qint64 m_nRead = 0;     // bytes the consumer took, as far as told
    bool m_bGone = false;
    qint64 m_nHoldBack = 0;
    std::deque<std::pair<qint64, Cursor>> m_pending;
    qint64 m_nSavedAtMs = 0;
    qint64 m_nSavedAtRead = 0;
};

template <typename HeadOf>
const Cursor *StateStore::match(const FileId &id, const QString &strRel, qint64 nSize, HeadOf headOf)
{
    QHash<qint64, QByteArray> heads;
    auto head = [&](qint64 n) -> const QByteArray & {
        auto it = heads.find(n);
        if (it == heads.end())
            it = heads.insert(n, headOf(n));
        return *it;
    };
    Cursor *pFound = nullptr;
    auto it = m_cursors.find(id);
    if (it != m_cursors.end() && headAgrees(*it, nSize, head(it->nHeadLen)))
        pFound = &*it;
    if (!pFound) {
        for (const FileId &other : m_byRel.values(strRel)) {
            auto jt = m_cursors.find(other);
            if (jt != m_cursors.end() && jt->id != id && headAgrees(*jt, nSize, head(jt->nHeadLen))) {
                pFound = &*jt;
                break;
            }
        }
    }
    if (!pFound)
        return nullptr;
    if (pFound->id != id) {
        // Known by its new identity from now on.
        Cursor c = *pFound;
        forget(c.id);
        c.id = id;
        insert(c);
        pFound = &m_cursors[id];
    }
    pFound->nSeenMs = QDateTime::currentMSecsSinceEpoch();
    return pFound;
}

} // namespace zqlr

#endif // ZQLOG_CURSOR_H
