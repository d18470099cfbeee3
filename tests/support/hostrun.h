// hostrun.h -- test support: run the test host in a fresh application folder
// and read back what it printed and wrote.
#ifndef ZQL_TEST_HOSTRUN_H
#define ZQL_TEST_HOSTRUN_H

#include <QByteArray>
#include <QDateTime>
#include <QProcessEnvironment>
#include <QProcess>
#include <QString>

#include <functional>
#include <vector>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "hostscript.h"
#include "logtext.h"

// One debug (or other) message the library emitted.
struct HostMessage {
    QChar type;       // 'D' debug, 'W' warning, ...
    QString file;
    int line = 0;
    QString function;
    QString text;
};

struct HostResult {
    int exitCode = -1;
    bool crashed = false;
    QList<int> results;             // every "= N" line's first number
    QStringList resultLines;        // every "= ..." line, without "= "
    QList<HostMessage> messages;    // in order of emission
    QStringList events;             // "= N", "D text", "# echo" in order
    QByteArray stdErr;

    QStringList texts() const;      // the text of every debug message
    int count(const QString &text) const; // how many debug messages equal text
};

class HostApp
{
public:
    HostApp();                      // a fresh temporary application folder
    // The application folder is a folder of that name inside a fresh
    // temporary one (for names the library must take literally).
    explicit HostApp(const QString &strSubDir);
    // A fresh application folder inside strFolder (e.g. on a file system
    // of the test's own) instead of the temporary folder.
    static HostApp inFolder(const QString &strFolder);
    bool isValid() const { return m_dir && m_dir->isValid(); }

    QString appDir() const { return m_strAppDir; }
    QString logDir() const { return m_strAppDir + QStringLiteral("/Log/"); }
    QString hostPath() const;

    // Writes Debug.ini beside the host (bytes as given).
    void writeIni(const QByteArray &content) const;

    // Runs the host with the script lines. fakeTime, when given, is a
    // libfaketime time such as "@2021-03-05 09:15:02" (the clock starts
    // there and runs on). TZ is UTC unless env says otherwise.
    HostResult run(const QStringList &script, const QString &fakeTime = QString(),
                   const QStringList &hostArgs = QStringList(),
                   const QProcessEnvironment &env = QProcessEnvironment()) const;

private:
    HostApp(const QString &strBase, const QString &strSubDir);
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_strAppDir;
};

// Runs the host on a thread of its own, in step with the test: the script
// signals step n with touch(n) and waits with wait(n); meanwhile the test
// runs steps[n] (takes a folder away, puts it back).
class Steps
{
public:
    Steps();
    QString touch(int n) const;
    QString wait(int n) const;
    HostResult run(const HostApp &app, const QStringList &script, const QList<std::function<void()>> &steps,
                   const QString &fakeTime = QString(), const QProcessEnvironment &env = QProcessEnvironment());
    int done() const { return m_nDone; }

private:
    QString ready(int n) const;
    QString go(int n) const;
    QTemporaryDir m_dir;
    int m_nDone = 0;
};

// Small file helpers.
QByteArray ReadAll(const QString &strPath);
bool WriteAll(const QString &strPath, const QByteArray &data);
// Every file and folder below strDir, relative, sorted; folders end in "/".
QStringList ListTree(const QString &strDir);
// A file of exactly nSize bytes made of whole lines of 'x'.
bool MakeFileOfSize(const QString &strPath, qint64 nSize);
// The entries of strDir whose whole name matches the regular expression strPattern.
QStringList Matching(const QString &strDir, const QString &strPattern);
// Log files hold text in the locale codec of the process that wrote them:
// the system code page on Windows (GBK under code page 936), UTF-8 on Linux.
// The test process runs under the same locale as its hosts, so its own
// locale codec turns log bytes into text and expected text into log bytes.
QString DecodeLog(const QByteArray &bytes);
QByteArray EncodeLog(const QString &text);
// The host's wall clock, for tests whose host runs without faketime:
// run() gives the host TZ=UTC unless the test has a TZ, which it then shares.
QDateTime HostNow();
// The one day folder under strLogDir ("yyyy-MM-dd"); empty when there is
// none or more than one.
QString OnlyDayFolder(const QString &strLogDir);
// chattr +i (bOn) or -i on strPath: an immutable entry, which not even root
// may change (or, for a folder, add to); false where that cannot be done
// (no chattr, a file system without the attribute, no privilege, Windows).
bool SetImmutable(const QString &strPath, bool bOn);
// Whether this test runs under Wine (never on Linux or on Windows itself).
bool UnderWine();
#ifdef Q_OS_WIN
// A file held open by another program: read access, sharing reading and
// writing but not deletion, so that it can be neither renamed nor removed;
// with a view of it mapped it cannot be emptied either.
class HeldOpen
{
public:
    HeldOpen(const QString &strPath, bool bMapped);
    ~HeldOpen();
    HeldOpen(const HeldOpen &) = delete;
    HeldOpen &operator=(const HeldOpen &) = delete;
    bool isValid() const { return m_bValid; }

private:
    void *m_h;              // HANDLE
    void *m_hMap = nullptr;
    void *m_pView = nullptr;
    bool m_bValid = false;
};
#endif
// Whether faketime is usable here (never for the Windows build), and why
// not, for QSKIP.
bool HaveFakeTime();
const char *NoFakeTimeReason();

// Starts n stress hosts, host i by start(i, handshake) with the handshake
// arguments added to its own, and lets them begin together once all have
// registered their channels, however long each took to start (Wine starts
// a program in a good part of a second). Returns them running.
QList<QProcess *> StartTogether(const HostApp &app, int n,
                                const std::function<QProcess *(int, const QStringList &)> &start);

// How many records were never seen (seen[k] == 0) and how many extra
// times the others were.
void CountSeen(const std::vector<int> &seen, long *pnLost, long *pnDoubled);

#endif // ZQL_TEST_HOSTRUN_H
