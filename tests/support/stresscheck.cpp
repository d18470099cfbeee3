// stresscheck.cpp -- test support for the load tests: run the stress host
// and check every file it left.
#include "stresscheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#ifndef ZQL_STRESS_PATH
#error "ZQL_STRESS_PATH must name the built stress host"
#endif

// ---- running the stress host ----------------------------------------------

QString StressResult::describe() const
{
    // Only the first ten notes and the last 3000 bytes of stderr are shown, to keep a failure
    // message readable.
    return QStringLiteral("exit %1 crashed %2; notes: %3; stderr: %4")
        .arg(exitCode).arg(crashed).arg(notes.mid(0, 10).join(QStringLiteral(" | ")))
        .arg(QString::fromLocal8Bit(stdErr.right(3000)));
}

// Puts the stress host into the application folder of app and returns its path there. The first
// call for a folder makes the copy and later ones reuse it. A failed copy is not reported here; it
// shows when the program cannot be started.
static QString StressCopy(const HostApp &app)
{
    const QString strCopy = app.appDir() + QStringLiteral("/") + QFileInfo(QStringLiteral(ZQL_STRESS_PATH)).fileName();
    if (!QFileInfo::exists(strCopy)) {
        QFile::copy(QStringLiteral(ZQL_STRESS_PATH), strCopy);
        QFile::setPermissions(strCopy, QFile::permissions(strCopy) | QFile::ExeOwner | QFile::ExeUser);
    }
    return strCopy;
}

// Starts the host and returns at once, without waiting for it to come up. The process has no
// parent object, so the caller owns it until Finish() takes it over and deletes it.
QProcess *StartStress(const HostApp &app, const QStringList &args, const QString &fakeTime)
{
    auto *proc = new QProcess;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // LC_ALL would outrank the LANG set below it, and the host would then not run under C.UTF-8.
    e.remove(QStringLiteral("LC_ALL"));
    e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    proc->setProcessEnvironment(e);
    proc->setWorkingDirectory(app.appDir());
    QString program = StressCopy(app);
    QStringList a = args;
    if (!fakeTime.isEmpty()) {
        // The stress host's deadline runs on the real monotonic clock.
        e.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        // QProcess keeps its own copy of the environment, so the variable added after the first
        // call has to be handed over again.
        proc->setProcessEnvironment(e);
        // faketime becomes the program that is started, and the stress host with its arguments
        // follows as its command line. With -f it reads the time in its extended form, where a
        // leading "@" means a clock that starts there and runs on.
        a = QStringList{QStringLiteral("-f"), fakeTime, program} + args;
        program = QStringLiteral("faketime");
    }
    proc->start(program, a);
    return proc;
}

// Waits for the host to end, reads its report into a StressResult and deletes proc, also when it
// never started; the pointer must not be used afterwards.
StressResult Finish(QProcess *proc)
{
    StressResult r;
    // A host whose end was already taken in (waitForFinished) has started.
    const bool bStarted = proc->state() == QProcess::NotRunning ? proc->error() != QProcess::FailedToStart
                                                                : proc->waitForStarted(10000);
    if (!bStarted) {
        r.stdErr = "cannot start the stress host";
        delete proc;
        return r;
    }
    // Waits at most five minutes. Qt takes in both output channels while it waits, so a host that
    // prints a lot does not block on a full pipe.
    proc->waitForFinished(300000);
    r.crashed = proc->exitStatus() != QProcess::NormalExit;
    r.exitCode = proc->exitCode();
    r.stdErr = proc->readAllStandardError();
    // A report line is a word followed by fields parted by single spaces; lines with another word
    // or too few fields are passed over.
    for (QByteArray raw : proc->readAllStandardOutput().split('\n')) {
        // A Windows program's standard output is in text mode.
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() >= 4 && f[0] == QLatin1String("writer")) {
            // "writer 0 500 2" adds 500 sent and 2 failed. The second field is not looked at: a
            // value's place in the list is the order of the lines, not a number read from them.
            r.writerSent << f[2].toLong();
            r.writerFailed << f[3].toLong();
        } else if (f.size() >= 4 && f[0] == QLatin1String("filer")) {
            r.filerSent << f[2].toLong();
            r.filerFailed << f[3].toLong();
        } else if (f.size() >= 3 && f[0] == QLatin1String("queries")) {
            r.nQueries = f[1].toLong();
            r.nQueryBad = f[2].toLong();
        } else if (f.size() >= 2 && f[0] == QLatin1String("ini")) {
            r.nIni = f[1].toLong();
        } else if (f.size() >= 2 && f[0] == QLatin1String("ipchanges")) {
            r.nIPChanges = f[1].toLong();
        } else if (f.size() >= 3 && f[0] == QLatin1String("message")) {
            r.messages[f[1]] = f[2].toLong();
        } else if (f.size() >= 3 && f[0] == QLatin1String("paths")) {
            r.nPathMessages = f[1].toLong();
            r.nPathsNamed = f[2].toLong();
        } else if (f[0] == QLatin1String("note")) {
            // Cuts "note " off the whole line instead of using f[1], so that spaces inside the
            // note survive.
            r.notes << line.mid(5);
        }
    }
    delete proc;
    return r;
}

// Gives each name the same variant: names a and b with variant 2 become "a:2,b:2".
QString ChannelArg(const QStringList &names, int nVariant)
{
    QStringList out;
    for (const QString &n : names)
        out << n + QLatin1Char(':') + QString::number(nVariant);
    return out.join(QLatin1Char(','));
}

QStringList Names(const QString &strBase, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << strBase + QString::number(i);
    return out;
}

long Sum(const QList<long> &l)
{
    long n = 0;
    for (long v : l)
        n += v;
    return n;
}

// ---- reading the lines back -------------------------------------------------

namespace {

// "yyyy-MM-dd hh:mm:ss:zzz" with every field in its range.
bool IsStamp(const char *p, int n)
{
    // Keeps the loop below inside the line. Only the first 23 bytes are looked at, so a whole log
    // line can be passed in.
    if (n < 23)
        return false;
    // A 'd' stands for one digit; every other character must match as it is.
    static const char kForm[] = "dddd-dd-dd dd:dd:dd:ddd";
    for (int i = 0; i < 23; ++i) {
        if (kForm[i] == 'd' ? (p[i] < '0' || p[i] > '9') : p[i] != kForm[i])
            return false;
    }
    auto num = [p](int i, int len) {
        int v = 0;
        for (int k = 0; k < len; ++k)
            v = v * 10 + (p[i + k] - '0');
        return v;
    };
    const int nMonth = num(5, 2), nDay = num(8, 2);
    // The day is held to 1..31 whatever the month, so 2021-02-31 passes. Year and milliseconds
    // need no test beyond being digits.
    return nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= 31 && num(11, 2) <= 23
           && num(14, 2) <= 59 && num(17, 2) <= 59;
}

// The type's prefix as the library writes it (the locale codec).
const QByteArray &Prefix(int nType)
{
    // Encoded once, on the first call, and kept; a later change of the locale codec would not be
    // noticed. Types without an entry, 0 among them, get the two plain spaces.
    static const std::map<int, QByteArray> prefixes{
        {1, EncodeLog(QStringLiteral(" ~调试："))}, {2, EncodeLog(QStringLiteral(" ×错误："))},
        {4, EncodeLog(QStringLiteral(" √操作："))}, {5, EncodeLog(QStringLiteral(" *按键："))},
        {6, EncodeLog(QStringLiteral(" +普通："))}};
    static const QByteArray plain("  ");
    auto it = prefixes.find(nType);
    return it == prefixes.end() ? plain : it->second;
}

// Takes a record apart: tag:kind:thread:seq:where:padding:END, exactly nSize bytes long. With
// nSize 20, "w1:n:2:5:ch0:lll:END" is thread 2, seq 5. The length, the end mark and the padding
// together show up a record that was cut or mixed with another. Neither tag nor where may hold a
// colon, since exactly six pieces are required. On false, r may be partly filled.
bool ParseRecord(const QByteArray &text, int nSize, Record &r)
{
    if (text.size() != nSize || !text.endsWith(":END"))
        return false;
    const QList<QByteArray> f = text.left(text.size() - 4).split(':');
    if (f.size() != 6 || f[1].size() != 1)
        return false;
    bool bOk1 = false, bOk2 = false;
    r.tag = f[0];
    r.kind = f[1][0];
    r.nThread = f[2].toInt(&bOk1);
    r.nSeq = f[3].toLong(&bOk2);
    r.where = f[4];
    if (!bOk1 || !bOk2 || f[5].isEmpty())
        return false;
    // The padding letter follows from thread and sequence number, so a piece of another record
    // usually differs: thread 2, seq 5 gives (35 + 2) % 26 = 11, the letter l.
    const char cPad = char('a' + (7 * r.nSeq + r.nThread) % 26);
    for (char c : f[5])
        if (c != cPad)
            return false;
    return true;
}

// A line for a message: NUL bytes shown, at most n bytes.
QString Shown(const QByteArray &line, int n)
{
    // The cut comes before the NUL bytes are spelled out, so the shown text can be longer than n.
    QByteArray b = line.left(n);
    b.replace('\0', "\\0");
    return DecodeLog(b);
}

} // namespace

// Puts the files of one channel in the order their lines were written, which CheckFiles() needs
// when it follows sequence numbers across files. Times compare correctly as text because their
// fields all have two digits.
bool LogFile::operator<(const LogFile &o) const
{
    if (day != o.day) return day < o.day;
    if (nRank != o.nRank) return nRank < o.nRank;
    if (time != o.time) return time < o.time;
    return nNumber < o.nNumber;
}

// Sorts every file below strLogDir into its channel by name alone, without opening it. The first
// name or folder that fits no known form ends the search with false and the reason in why;
// byChannel is then incomplete and unsorted.
bool ListLogFiles(const QString &strLogDir, const QSet<QString> &timedChannels,
                  QMap<QString, QList<LogFile>> &byChannel, QString &why)
{
    // <name>_Log.log, and <name>_Log_2.log, ... where a writer went on in a
    // file of its own (a roll-over refused past the bound).
    static const QRegularExpression reDay(QStringLiteral("^(\\w+?)_Log(?:_(\\d+))?\\.log$"));
    static const QRegularExpression reStamped(
        QStringLiteral("^(\\w+?)_(\\d\\d点\\d\\d分\\d\\d秒)_Log(?:_frist|_(\\d+))?\\.log$"));
    static const QRegularExpression reErr(
        QStringLiteral("^(\\w+?)_Error(?:_(\\d\\d点\\d\\d分\\d\\d秒))?(?:_(\\d+))?\\.log$"));
    static const QRegularExpression reDate(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"));
    // Hidden and system files are included so that no stray file goes unnoticed. Folders are not
    // listed themselves, so an empty one is not reported.
    QDirIterator it(strLogDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const QString strRoot = QDir(strLogDir).absolutePath();
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        const QString strDir = fi.absolutePath();
        LogFile f;
        f.path = fi.absoluteFilePath();
        // Directly in the log folder only error files may lie. Their day stays empty, which later
        // turns off the test of a line's day against its folder.
        if (strDir == strRoot) {
            const QRegularExpressionMatch m = reErr.match(fi.fileName());
            if (!m.hasMatch()) {
                why = QStringLiteral("unexpected file ") + f.path;
                return false;
            }
            f.channel = m.captured(1);
            f.bError = true;
            f.time = m.captured(2);
            // A name without a number counts as file 1, so "_2" sorts right after it.
            f.nNumber = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
            // The current file holds the newest lines; then the files of
            // writers' own.
            f.nRank = !f.time.isEmpty() ? 0 : f.nNumber == 1 ? 1 : 2;
        } else {
            f.day = QFileInfo(strDir).fileName();
            // Day folders must lie directly below the log folder; anything nested deeper is
            // refused, even with a date for a name.
            if (QFileInfo(strDir).absolutePath() != strRoot || !reDate.match(f.day).hasMatch()) {
                why = QStringLiteral("unexpected folder ") + strDir;
                return false;
            }
            // A name with a time in it cannot pass as a plain day file: \w matches only ASCII
            // letters, digits and the underscore here, and so not 点.
            QRegularExpressionMatch m = reDay.match(fi.fileName());
            if (m.hasMatch()) {
                f.channel = m.captured(1);
                f.nNumber = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
                f.nRank = f.nNumber == 1 ? 1 : 2;
            } else if ((m = reStamped.match(fi.fileName())).hasMatch()) {
                f.channel = m.captured(1);
                f.time = m.captured(2);
                const bool bFirst = fi.fileName().endsWith(QLatin1String("_frist.log"));
                f.nNumber = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
                // normal: backups (rank 0) before the day file (rank 1);
                // timed: the first file (rank 0) before the later ones.
                f.nRank = timedChannels.contains(f.channel) ? (bFirst ? 0 : 1) : 0;
            } else {
                why = QStringLiteral("unexpected file ") + f.path;
                return false;
            }
            f.bTimed = timedChannels.contains(f.channel);
        }
        byChannel[f.channel] << f;
    }
    // QDirIterator promises no order, so the lists are sorted once all files are known.
    for (auto &list : byChannel)
        std::sort(list.begin(), list.end());
    return true;
}

// Keeps the first 20 messages only. An empty list means no fault, but its size is not the number
// of faults; the counters go on counting.
void Tally::fault(const QString &s)
{
    if (faults.size() < 20)
        faults << s;
}

// Counts one sighting of a record under its tag, thread and sequence number. The limits come first
// because the vectors grow to the numbers read from the file, and a damaged number could otherwise
// ask for a huge amount of memory.
void Tally::see(const Record &r, long nMaxSeq)
{
    auto &threads = seen[r.tag];
    if (r.nThread < 0 || r.nThread > 1000 || r.nSeq < 0 || r.nSeq >= nMaxSeq) {
        fault(QStringLiteral("record out of range: thread %1 seq %2").arg(r.nThread).arg(r.nSeq));
        return;
    }
    if (int(threads.size()) <= r.nThread)
        threads.resize(size_t(r.nThread + 1));
    auto &v = threads[size_t(r.nThread)];
    if (long(v.size()) <= r.nSeq)
        v.resize(size_t(r.nSeq + 1), 0);
    // Stops at 255, as one more would wrap the byte to 0 and make a record seen many times look
    // lost.
    if (v[size_t(r.nSeq)] < 255)
        ++v[size_t(r.nSeq)];
}

// Reads the files of one channel line by line and adds what it finds to t, so several calls can
// share one tally. With bOrderAcrossFiles the files must come sorted as ListLogFiles() leaves
// them. It notes wrong lines and wrong order; missing records only show in CheckComplete().
void CheckFiles(const QList<LogFile> &files, const QByteArray &whereExpected, const CheckOptions &o, Tally &t)
{
    std::map<std::pair<QByteArray, int>, long> lastSeq; // across files when ordered
    for (const LogFile &f : files) {
        QFile file(f.path);
        if (!file.open(QIODevice::ReadOnly)) {
            t.fault(QStringLiteral("cannot read ") + f.path);
            continue;
        }
        // When order holds only within a file, each file starts afresh; otherwise the last numbers
        // carry over into the next file.
        if (!o.bOrderAcrossFiles)
            lastSeq.clear();
        const QByteArray dayBytes = f.day.toLatin1();
        QByteArray lastStamp;
        const auto checkLine = [&](const QByteArray &line) {
            ++t.nLines;
            if (!IsStamp(line.constData(), line.size())) {
                ++t.nTorn;
                t.fault(QStringLiteral("malformed time stamp in %1: %2").arg(f.path, Shown(line, 60)));
                return;
            }
            const QByteArray stamp = line.left(23);
            // Stamps have a fixed width, so comparing bytes compares times. Equal stamps pass, and
            // so does the first line of a file, since lastStamp starts empty.
            if (o.bStampsInOrder && stamp < lastStamp)
                t.fault(QStringLiteral("time stamp goes back in %1: %2 after %3")
                            .arg(f.path, QString::fromLatin1(stamp), QString::fromLatin1(lastStamp)));
            lastStamp = stamp;
            // A record's day decides its file.
            if (!f.day.isEmpty() && !stamp.startsWith(dayBytes))
                t.fault(QStringLiteral("line of another day in %1: %2").arg(f.path, QString::fromLatin1(stamp)));
            const QByteArray rest = line.mid(23);
            if (rest == kSeparator) {
                ++t.nSeparators;
                if (!o.bAllowSeparator || f.bTimed || f.bError)
                    t.fault(QStringLiteral("separator line in ") + f.path);
                return;
            }
            // The prefix: the type's marker or two spaces.
            int nText = -1;
            for (int nType : {1, 2, 4, 5, 6, 0}) {
                const QByteArray &p = Prefix(nType);
                // Two plain spaces count as a prefix only with text after them; with nothing more,
                // nText stays -1 and the line is reported as broken.
                if (rest.startsWith(p) && (nType != 0 || rest.size() > 2)) {
                    nText = p.size();
                    break;
                }
            }
            Record r;
            if (nText < 0 || !ParseRecord(rest.mid(nText), o.nSize, r) || r.kind != o.kind) {
                ++t.nTorn;
                t.fault(QStringLiteral("broken line in %1: %2").arg(f.path, Shown(line, 120)));
                return;
            }
            // The type follows from the sequence number: with types 1, 2, 4, seq 5 gives 5 % 3 = 2
            // and so type 4. The list must not be empty. In an error file the prefix of type 2 is
            // expected, whatever this gives.
            const int nType = o.types[int(r.nSeq % o.types.size())];
            if (rest.left(nText) != (f.bError ? Prefix(2) : Prefix(nType)))
                t.fault(QStringLiteral("wrong prefix in %1 for seq %2").arg(f.path).arg(r.nSeq));
            if (r.where != whereExpected)
                t.fault(QStringLiteral("record for %1 in %2").arg(QString::fromLatin1(r.where), f.path));
            // emplace() leaves an existing entry alone and starts a new one at -1, so that seq 0
            // passes. A repeated number is a fault too, while a gap is not.
            long &last = lastSeq.emplace(std::make_pair(r.tag, r.nThread), -1).first->second;
            if (r.nSeq <= last)
                t.fault(QStringLiteral("out of order in %1: thread %2 seq %3 after %4")
                            .arg(f.path).arg(r.nThread).arg(r.nSeq).arg(last));
            last = r.nSeq;
            // Counted even after a wrong prefix, place or order, so such a record is not also
            // reported as lost. Torn lines never get this far.
            t.see(r, o.nMaxSeq);
        };
        // Read in blocks: a file that others wrote past its end can hold
        // hundreds of megabytes of NUL bytes without a line feed.
        long nNul = 0;
        QByteArray pending;
        bool bOverlong = false; // the pending line is far longer than any record
        for (;;) {
            const QByteArray block = file.read(8 << 20);
            if (block.isEmpty())
                break;
            // Counted on the raw block, so the NUL bytes of an overlong line are included although
            // its text is thrown away.
            nNul += block.count('\0');
            pending += block;
            int nFrom = 0, nEnd;
            while ((nEnd = pending.indexOf('\n', nFrom)) >= 0) {
                // Only the tail of the overlong line is left by now, so it cannot be checked; it
                // counts as one torn line.
                if (bOverlong) {
                    ++t.nLines;
                    ++t.nTorn;
                    t.fault(QStringLiteral("overlong line in %1").arg(f.path));
                    bOverlong = false;
                } else {
                    checkLine(pending.mid(nFrom, nEnd - nFrom));
                }
                nFrom = nEnd + 1;
            }
            pending.remove(0, nFrom);
            // What remains after the last line feed waits for the next block. Past 1 MiB it is
            // dropped and only the flag kept, or a long run of NUL bytes would pile up in memory.
            if (pending.size() > (1 << 20)) {
                bOverlong = true;
                pending.clear();
            }
        }
        if (nNul > 0) {
            t.nNul += nNul;
            t.fault(QStringLiteral("%1 NUL bytes in %2").arg(nNul).arg(f.path));
        }
        // A missing line feed at the end is a fault, but the line is still checked, so a whole
        // record there counts as seen.
        if (!pending.isEmpty() || bOverlong) {
            t.fault(QStringLiteral("last line not ended: ") + f.path);
            if (bOverlong) {
                ++t.nLines;
                ++t.nTorn;
            } else {
                checkLine(pending);
            }
        }
    }
}

QString Completeness::describe() const
{
    return QStringLiteral("%1 of %2 records lost, %3 duplicated, %4 unexpected")
        .arg(nLost).arg(nExpected).arg(nDuplicated).arg(nUnexpected);
}

// Compares the sightings under tag with what the threads sent: thread th sent the numbers 0 to
// sent[th] - 1, and expected(th, k) tells whether record k belongs in these files. Messages go to
// faults while it holds fewer than 20, counting those already there.
Completeness CheckComplete(const Tally &t, const QByteArray &tag, const QList<long> &sent,
                           const std::function<bool(int, long)> &expected, QStringList &faults)
{
    Completeness c;
    auto it = t.seen.find(tag);
    for (int th = 0; th < sent.size(); ++th) {
        for (long k = 0; k < sent[th]; ++k) {
            const bool bWant = expected(th, k);
            c.nExpected += bWant;
            unsigned char n = 0;
            // The vectors reach only as far as the highest number seen, so anything past their
            // end, or a tag never met, counts as seen 0 times.
            if (it != t.seen.end() && size_t(th) < it->second.size() && size_t(k) < it->second[size_t(th)].size())
                n = it->second[size_t(th)][size_t(k)];
            // A wanted record must be there exactly once, an unwanted one not at all. Seen three
            // times, a wanted record adds 1 to nDuplicated, not 2: records are counted, not extra
            // copies.
            if (n == (bWant ? 1 : 0))
                continue;
            if (!bWant)
                ++c.nUnexpected;
            else if (n == 0)
                ++c.nLost;
            else
                ++c.nDuplicated;
            if (faults.size() < 20)
                faults << QStringLiteral("%1 thread %2 seq %3 found %4 times")
                              .arg(QString::fromLatin1(tag)).arg(th).arg(k).arg(n);
        }
    }
    // Nothing beyond what was sent.
    if (it != t.seen.end())
        for (size_t th = 0; th < it->second.size(); ++th)
            for (size_t k = th < size_t(sent.size()) ? size_t(sent[int(th)]) : 0; k < it->second[th].size(); ++k)
                if (it->second[th][k]) {
                    // Threads within sent are searched from sent[th] on, later ones from 0. With
                    // sent {3, 5}, record 3 of thread 0 and record 0 of thread 2 both end up here.
                    ++c.nUnexpected;
                    if (faults.size() < 20)
                        faults << QStringLiteral("%1 thread %2 seq %3 was never sent")
                                      .arg(QString::fromLatin1(tag)).arg(th).arg(k);
                }
    return c;
}

