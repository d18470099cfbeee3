// cursor.h -- where an earlier run stopped (--state): for each file of the
// tree, the end of the last record the consumer took, and the output that
// tells how much of what was written the consumer has taken.
#ifndef ZQLOG_CURSOR_H
#define ZQLOG_CURSOR_H

#include "logreader.h"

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
    QString strLastTime;   // of that record: lines without a stamp that
    int nLastType = 0;     // follow it belong to it
    qint64 nHeadLen = 0;   // how many first bytes the hash covers
    QByteArray headHash;   // SHA-1 of them
    qint64 nSeenMs = 0;    // when a run last found the file
};

// The first bytes a cursor's hash covers at most.
constexpr qint64 kHeadLen = 1024;
QByteArray HeadHash(const QByteArray &head);

class StateStore
{
public:
    explicit StateStore(const QString &strPath);
    ~StateStore();
    // Takes the lock beside the state file (another run with the same
    // file, e.g. one being stopped, saves first) and reads it. False with
    // *pstrError set when it cannot.
    bool open(QString *pstrError);
    // The cursor of this file: by identity when its first bytes agree, else
    // (its identity changed: moved, copied) by name and first bytes. The
    // file must be at least as long as the cursor's offset. Null for a
    // file not read before. headOf(n) gives the file's first n bytes.
    template <typename HeadOf>
    const Cursor *match(const FileId &id, const QString &strRel, qint64 nSize, HeadOf headOf);
    void apply(const Cursor &c);
    // Saves when something changed and nMinGapMs have passed since the last
    // save (0: now). Atomic: a temporary file beside it, flushed to disk,
    // renamed over it.
    bool save(qint64 nMinGapMs);

private:
    bool headAgrees(const Cursor &c, qint64 nSize, const QByteArray &head) const;

    QString m_strPath;
    std::unique_ptr<QLockFile> m_lock;
    QHash<FileId, Cursor> m_cursors;
    bool m_bDirty = false;
    qint64 m_nSavedAtMs = 0;
};

// Standard output with a count of the bytes the consumer has read: behind
// a pipe, what was written but is still in the pipe is not read yet, and a
// consumer that stops loses it. Records are written in batches; each
// record's cursor is held until the consumer has read past its last byte,
// and with a hold-back until it has read that many bytes more: a consumer
// that reads ahead of what it handles (and drops that when it stops) may
// then get the last records again after a stop, but never misses one. A
// run that ends because everything is written and read hands over all.
class Output
{
public:
    Output(StateStore *pStore, qint64 nHoldBack);
    // Queues a record's bytes and the cursor that is reached once they are
    // read (no bytes: reached once everything before is read).
    void add(const QByteArray &bytes, const Cursor *pCursor);
    // Writes what is queued. False when stopped (a signal) or the consumer
    // is gone.
    bool flush();
    // Hands the store every cursor the consumer has read past.
    void advance(bool bAll = false);
    // Waits until the consumer has read everything, stops or is gone.
    void drain();
    // Waits up to nMs for a signal or the consumer going away (false then).
    bool pause(int nMs);
    bool stopped() const;

private:
    qint64 unread() const;

    StateStore *m_pStore;
    QByteArray m_buf;
    qint64 m_nQueued = 0;   // bytes given so far
    qint64 m_nWritten = 0;  // bytes written to the descriptor
    bool m_bPipe = false;
    bool m_bGone = false;
    qint64 m_nHoldBack = 0;
    std::deque<std::pair<qint64, Cursor>> m_pending;
};

// SIGTERM, SIGINT and (as a write error) SIGPIPE end the run after the
// state is saved.
void InstallStopHandlers();
bool StopRequested();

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
    for (auto jt = m_cursors.begin(); !pFound && jt != m_cursors.end(); ++jt)
        if (jt->id != id && jt->strRel == strRel && headAgrees(*jt, nSize, head(jt->nHeadLen)))
            pFound = &*jt;
    if (!pFound)
        return nullptr;
    if (pFound->id != id) {
        // Known by its new identity from now on.
        Cursor c = *pFound;
        m_cursors.erase(m_cursors.find(pFound->id));
        c.id = id;
        pFound = &*m_cursors.insert(id, c);
    }
    pFound->nSeenMs = QDateTime::currentMSecsSinceEpoch();
    m_bDirty = true;
    return pFound;
}

} // namespace zqlr

#endif // ZQLOG_CURSOR_H
