// hostrun.cpp -- test support: run the test host in a fresh application
// folder and read back what it printed and wrote.
#include "hostrun.h"
#include <QThread>
#include <QElapsedTimer>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <QTextCodec>

#ifndef ZQL_HOST_PATH
#error "ZQL_HOST_PATH must name the built test host"
#endif

QStringList HostResult::texts() const
{
    QStringList out;
    for (const HostMessage &m : messages)
        if (m.type == QLatin1Char('D'))
            out << m.text;
    return out;
}

// Counts whole-text matches, case included, among the messages that texts() keeps; a message that
// merely contains the text does not count.
int HostResult::count(const QString &text) const
{
    return texts().count(text);
}

HostApp::HostApp()
    : HostApp(QString())
{
}

HostApp::HostApp(const QString &strSubDir)
    : HostApp(QDir::tempPath(), strSubDir)
{
}

HostApp HostApp::inFolder(const QString &strFolder)
{
    return HostApp(strFolder, QString());
}

HostApp::HostApp(const QString &strBase, const QString &strSubDir)
    : m_dir(new QTemporaryDir(strBase + QStringLiteral("/zqltest-XXXXXX")))
{
    if (!m_dir->isValid())
        return;
    // The canonical path has no symbolic link in it, even when the temporary folder is reached
    // through one, so paths built from it compare equal to resolved ones.
    m_strAppDir = QFileInfo(m_dir->path()).canonicalFilePath();
    if (!strSubDir.isEmpty()) {
        if (!QDir(m_strAppDir).mkdir(strSubDir)) {
            // Dropping the QTemporaryDir also deletes the folder just made from disk.
            m_dir.reset();
            return;
        }
        // From here the application folder is the subfolder, while m_dir still owns its parent;
        // both disappear together.
        m_strAppDir += QLatin1Char('/') + strSubDir;
    }
    // A copy of the host: the library takes this folder as the application's.
    const QString strCopy = hostPath();
    QFile::copy(QStringLiteral(ZQL_HOST_PATH), strCopy);
    QFile::setPermissions(strCopy, QFile::permissions(strCopy) | QFile::ExeOwner | QFile::ExeUser);
}

QString HostApp::hostPath() const
{
    return m_strAppDir + QStringLiteral("/") + QFileInfo(QStringLiteral(ZQL_HOST_PATH)).fileName();
}

void HostApp::writeIni(const QByteArray &content) const
{
    WriteAll(m_strAppDir + QStringLiteral("/Debug.ini"), content);
}

// Undoes the escaping of message texts in one pass from the left, so an escaped backslash is used
// up before the letter after it is looked at: the four characters \\nb become \nb with a real
// backslash, not a line break. A lone backslash at the very end is kept.
static QString Unescape(const QString &s)
{
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
            const QChar n = s[++i];
            if (n == QLatin1Char('n')) out += QLatin1Char('\n');
            else if (n == QLatin1Char('r')) out += QLatin1Char('\r');
            else out += n;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Feeds the script to the host's standard input, one command per line, and blocks until the host
// ends; the output is parsed only then. If the program cannot be started, stdErr says so and the
// lists stay empty.
HostResult HostApp::run(const QStringList &script, const QString &fakeTime,
                        const QStringList &hostArgs, const QProcessEnvironment &env) const
{
    HostResult r;
    QProcess proc;
    // An environment passed in replaces the system's completely; it is not merged with it.
    QProcessEnvironment e = env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env;
    // Without a TZ the host's local time would depend on the machine. HostNow() follows the same
    // rule when a test works out the expected time.
    if (!e.contains(QStringLiteral("TZ")))
        e.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    // LC_ALL overrides LANG, so the default is set only when neither is there.
    if (!e.contains(QStringLiteral("LANG")) && !e.contains(QStringLiteral("LC_ALL")))
        e.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    proc.setProcessEnvironment(e);
    proc.setWorkingDirectory(m_strAppDir);

    QString program = hostPath();
    QStringList args = hostArgs;
    if (!fakeTime.isEmpty()) {
        // Prepending runs backwards: the finished command is faketime -f TIME HOST, followed by
        // the host's own arguments.
        args.prepend(program);
        args.prepend(fakeTime);
        args.prepend(QStringLiteral("-f"));
        program = QStringLiteral("faketime");
    }
    proc.start(program, args);
    if (!proc.waitForStarted(10000)) {
        r.stdErr = "cannot start " + program.toUtf8();
        return r;
    }
    proc.write(script.join(QLatin1Char('\n')).toUtf8() + '\n');
    // The channel closes once the buffered script has been written, and the host then sees the end
    // of its input.
    proc.closeWriteChannel();
    proc.waitForFinished(300000);
    r.crashed = proc.exitStatus() != QProcess::NormalExit;
    r.exitCode = proc.exitCode();
    r.stdErr = proc.readAllStandardError();

    const QList<QByteArray> lines = proc.readAllStandardOutput().split('\n');
    for (QByteArray raw : lines) {
        // A Windows host's standard output is in text mode: "\r\n".
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.isEmpty())
            continue;
        const QString line = QString::fromUtf8(raw);
        // "= 1 abc" adds "1 abc" to resultLines and 1 to results, so both lists share their
        // indexes. A first word that is not a number counts as 0. events takes all three kinds of
        // line, because the separate lists lose the order between results and messages.
        if (line.startsWith(QLatin1String("= "))) {
            const QString rest = line.mid(2);
            r.resultLines << rest;
            r.results << rest.section(QLatin1Char(' '), 0, 0).toInt();
            r.events << line;
        } else if (line.startsWith(QLatin1String("# "))) {
            r.events << line;
        } else if (line.size() > 1 && line[1] == QLatin1Char('\t')) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() < 5)
                continue;
            HostMessage m;
            m.type = f[0][0];
            m.file = f[1];
            m.line = f[2].toInt();
            m.function = f[3];
            // The text is the last field and may hold tabs itself, so everything from the fifth
            // field on is joined again before it is unescaped.
            m.text = Unescape(f.mid(4).join(QLatin1Char('\t')));
            r.messages << m;
            r.events << (QString(m.type) + QLatin1Char(' ') + m.text);
        }
    }
    return r;
}

Steps::Steps()
    : m_dir(QDir::tempPath() + QStringLiteral("/zqlsig-XXXXXX"))
{
}

// The script line with which the host reports that it has reached step n. In the script it goes
// directly before wait(n), which holds the host until that step is done.
QString Steps::touch(int n) const
{
    return Cmd::Touch(ready(n));
}

QString Steps::wait(int n) const
{
    return Cmd::WaitFile(go(n));
}

QString Steps::ready(int n) const
{
    return m_dir.path() + QStringLiteral("/ready%1").arg(n);
}

QString Steps::go(int n) const
{
    return m_dir.path() + QStringLiteral("/go%1").arg(n);
}

// Runs the host in a second thread while the calling thread carries out the steps, each between
// the host's touch(n) and wait(n). The script must contain these pairs in ascending order from 0.
HostResult Steps::run(const HostApp &app, const QStringList &script, const QList<std::function<void()>> &steps,
                      const QString &fakeTime, const QProcessEnvironment &env)
{
    // The other thread writes r through a reference, so it may be read only after t->wait().
    HostResult r;
    // A QThread: QProcess on Windows needs the thread's event dispatcher.
    std::unique_ptr<QThread> t(QThread::create([&] { r = app.run(script, fakeTime, QStringList(), env); }));
    t->start();
    m_nDone = 0;
    for (int n = 0; n < steps.size(); ++n) {
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(ready(n)) && timer.elapsed() < 60000)
            QThread::msleep(10);
        // Looked at once more, since the file may appear just as the time runs out. If it is
        // missing, the remaining steps are skipped and m_nDone tells how many were carried out.
        if (!QFile::exists(ready(n)))
            break;
        steps[n]();
        ++m_nDone;
        // Created only after the step has returned, because the host goes on as soon as the file
        // exists.
        WriteAll(go(n), QByteArray());
    }
    t->wait();
    return r;
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray ReadAll(const QString &strPath)
{
    QFile f(strPath);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool WriteAll(const QString &strPath, const QByteArray &data)
{
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

// Lists everything below strDir with paths relative to it, folders marked by a trailing slash,
// hidden entries included. The result is sorted because the iterator promises no order.
QStringList ListTree(const QString &strDir)
{
    QStringList out;
    QDirIterator it(strDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QString strBase = QDir(strDir).absolutePath() + QLatin1Char('/');
    while (it.hasNext()) {
        it.next();
        QString rel = it.filePath().mid(strBase.size());
        // isDir() follows links, so a link to a folder is excluded here and listed like a file;
        // the iterator does not descend into it either.
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            rel += QLatin1Char('/');
        out << rel;
    }
    out.sort();
    return out;
}

// Fills the file with lines of 100 bytes and a shorter last one: 250 bytes are two full lines,
// then 49 letters and a line break. Size 0 leaves an empty file.
bool MakeFileOfSize(const QString &strPath, qint64 nSize)
{
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray line(99, 'x');
    line += '\n';
    qint64 n = nSize;
    while (n >= line.size()) {
        if (f.write(line) != line.size())
            return false;
        n -= line.size();
    }
    if (n > 0 && f.write(QByteArray(int(n - 1), 'x') + '\n') != n)
        return false;
    return f.size() == nSize;
}

bool HaveFakeTime()
{
#ifdef Q_OS_WIN
    // Under Wine the host is a Windows program: libfaketime cannot reach it.
    return false;
#else
    return !QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty();
#endif
}

const char *NoFakeTimeReason()
{
#ifdef Q_OS_WIN
    return "faketime cannot set the clock of a Windows program";
#else
    return "faketime is not installed";
#endif
}

// The entries of strDir whose whole name matches strPattern.
QStringList Matching(const QString &strDir, const QString &strPattern)
{
    const QRegularExpression re(QLatin1Char('^') + strPattern + QLatin1Char('$'));
    QStringList out;
    // Hidden entries are not listed, unlike in ListTree().
    const QStringList names = QDir(strDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &n : names)
        if (re.match(n).hasMatch())
            out << n;
    return out;
}

QString DecodeLog(const QByteArray &bytes)
{
    return QTextCodec::codecForLocale()->toUnicode(bytes);
}

QByteArray EncodeLog(const QString &text)
{
    return QTextCodec::codecForLocale()->fromUnicode(text);
}

// Reads the real clock; a fakeTime given to run() has no influence here.
QDateTime HostNow()
{
    return qEnvironmentVariableIsSet("TZ") ? QDateTime::currentDateTime() : QDateTime::currentDateTimeUtc();
}

// Returns an empty string both when no folder has the form of a date and when there are several,
// so a result also proves that the day is unique. Only the digits' layout is checked.
QString OnlyDayFolder(const QString &strLogDir)
{
    static const QRegularExpression reDay(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"));
    const QStringList dirs = QDir(strLogDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList days;
    for (const QString &d : dirs)
        if (reDay.match(d).hasMatch())
            days << d;
    return days.size() == 1 ? days.first() : QString();
}

// True only if chattr ran and succeeded, which takes the needed privilege and a file system with
// this attribute. Switch it off again before the HostApp goes away, as an immutable file cannot be
// deleted with its folder.
bool SetImmutable(const QString &strPath, bool bOn)
{
#ifdef Q_OS_WIN
    Q_UNUSED(strPath)
    Q_UNUSED(bOn)
    return false;
#else
    QProcess p;
    p.start(QStringLiteral("chattr"), {bOn ? QStringLiteral("+i") : QStringLiteral("-i"), strPath});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
#endif
}

bool UnderWine()
{
#ifdef Q_OS_WIN
    // Wine's ntdll exports this; Windows' does not.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

#ifdef Q_OS_WIN
// Leaves out FILE_SHARE_DELETE, so while the object lives others can read and write the file but
// not delete or rename it. With bMapped a view is held too, which also keeps the file from being
// truncated.
HeldOpen::HeldOpen(const QString &strPath, bool bMapped)
{
    HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(strPath).utf16()),
                             GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    m_h = h;
    if (h != INVALID_HANDLE_VALUE && bMapped) {
        // Sizes of 0 map the whole file. An empty file cannot be mapped, so bMapped then leaves
        // m_bValid false.
        m_hMap = ::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
        m_pView = m_hMap ? ::MapViewOfFile(m_hMap, FILE_MAP_READ, 0, 0, 0) : nullptr;
    }
    m_bValid = h != INVALID_HANDLE_VALUE && (!bMapped || m_pView);
}

HeldOpen::~HeldOpen()
{
    if (m_pView)
        ::UnmapViewOfFile(m_pView);
    if (m_hMap)
        ::CloseHandle(m_hMap);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, while CreateFileMappingW returns
    // null, hence the different tests.
    if (m_h != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_h);
}
#endif

// Calls start for each index with the arguments that make a process report ready and then wait for
// the common go file. The application folder must hold no ready or go files from an earlier call,
// or the waiting would end at once.
QList<QProcess *> StartTogether(const HostApp &app, int n,
                                const std::function<QProcess *(int, const QStringList &)> &start)
{
    const QString strGo = app.appDir() + QStringLiteral("/go");
    QList<QProcess *> procs;
    QStringList ready;
    for (int i = 0; i < n; ++i) {
        ready << app.appDir() + QStringLiteral("/ready%1").arg(i);
        procs << start(i, {QStringLiteral("--ready"), ready.last(), QStringLiteral("--go"), strGo});
    }
    QElapsedTimer timer;
    // One timer covers all processes: together they have 60 seconds, not each.
    timer.start();
    for (const QString &r : qAsConst(ready))
        while (!QFileInfo::exists(r) && timer.elapsed() < 60000)
            QThread::msleep(5);
    // Written even if the time ran out; a process that is late finds the file there and starts
    // without waiting.
    WriteAll(strGo, QByteArray());
    return procs;
}

void CountSeen(const std::vector<int> &seen, long *pnLost, long *pnDoubled)
{
    *pnLost = *pnDoubled = 0;
    // Each element says how often one record was found. For 1, 0, 3 the result is one lost and two
    // doubled, since only the copies beyond the first count.
    for (int n : seen) {
        if (n == 0)
            ++*pnLost;
        else
            *pnDoubled += n - 1;
    }
}
