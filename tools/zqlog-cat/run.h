// run.h -- one run of zqlog-cat over a log tree: what is there (in time
// order, or its last N records read from the files' ends), then with
// --follow what comes.
#ifndef ZQLOG_RUN_H
#define ZQLOG_RUN_H

#include "cursor.h"
#include "emit.h"
#include "logreader.h"
#include "options.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <vector>

namespace zqlr {

class Run
{
public:
    Run(const Options &o, const QString &strRoot, StateStore *pStore, Emitter *pEmit, Output *pOut);
    ~Run();
    // Everything there is now (with -n its last N records); false when
    // stopped.
    bool catchUp(const QList<ChannelFile> &files);
    // Like tail -f: new lines of every file, new files (a new day, a new
    // time-stamped or numbered file, the file begun again after a
    // roll-over) from their start, and a file renamed to its backup name
    // from where it stopped. Until a stop.
    void follow();
    // Whether a file could not be read.
    bool unreadable() const { return m_bUnreadable; }

    // One open file being read, with what a cursor needs of it.
    struct Source;
    // What this run knows of a file it reads, by the file's identity.
    struct Tracked {
        std::shared_ptr<FileMeta> meta;
        FileStat st;           // as last looked at
        qint64 nOffset = 0;
        QByteArray tail;       // the last bytes before nOffset, to notice a file written anew
        QByteArray lastTime;
        int nLastType = 0;
        qint64 nHeadLen = 0;
        QByteArray headHash;
        int nMissed = 0;       // full looks in a row that did not find it
    };

private:
    std::unique_ptr<Source> open(const std::shared_ptr<FileMeta> &meta, bool bHold);
    void startAt(Source &src);
    void track(Source &src);
    void output(Source &src, const Record &r);
    void merge(std::vector<Source *> &sources);
    bool dump(const QList<ChannelFile> &files);
    bool last(const QList<ChannelFile> &files);
    bool reverse(const QList<ChannelFile> &files);
    void tailOf(Source &src, int nWant, std::deque<OwnedRecord> *pRecs);
    void cursorAtEnd(Source &src);
    // Looks at the files named (relative to the root) and prints what is
    // new in them.
    void look(const QStringList &rels, bool bFull);
    void lookAt(const ChannelFile &cf, std::vector<std::unique_ptr<Source>> *pRound, QSet<FileId> *pSeen);
    QStringList listFolder(const QString &strDay) const;
    QStringList guardList();
    QStringList fullList();
    void cannotRead(const QString &strPath);

    const Options &m_o;
    QString m_strRoot;
    StateStore *m_pStore;
    Emitter *m_pEmit;
    Output *m_pOut;
    bool m_bHold;
    bool m_bUnreadable = false;
    QHash<FileId, Tracked> m_tracked;
    QSet<QString> m_days;       // day folders known (watched)
    QSet<QString> m_unreadable; // said once
    std::unique_ptr<Watcher> m_watch;
};

} // namespace zqlr

#endif // ZQLOG_RUN_H
