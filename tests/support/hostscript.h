// hostscript.h -- test support: the lines of a script for the test host
// (the commands are listed at the head of tests/host/zql_host.cpp), built by
// typed functions instead of spelled by hand.
#ifndef ZQL_TEST_HOSTSCRIPT_H
#define ZQL_TEST_HOSTSCRIPT_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// Escapes a text for a script field (\t, \n, \r, \\).
QString ScriptField(const QString &s);
// Every byte as \xHH: the host passes on exactly these bytes.
QString BytesField(const QByteArray &bytes);
// Joins fields with TAB into one script line.
QString ScriptLine(const QStringList &fields);

namespace Cmd {

// A text argument of a command: a text (the host passes it on as UTF-8),
// exact bytes (Bytes) or a null pointer (Null).
class Arg
{
public:
    Arg(const QString &text) : m_strField(ScriptField(text)) {}
    Arg(const char *szUtf8) : Arg(QString::fromUtf8(szUtf8)) {}
    const QString &field() const { return m_strField; }

private:
    friend Arg Null();
    friend Arg Bytes(const QByteArray &bytes);
    struct Escaped {};
    Arg(Escaped, const QString &strField) : m_strField(strField) {}
    QString m_strField;
};

Arg Null();
Arg Bytes(const QByteArray &bytes);

// The six functions.
QString Init(const Arg &name);
QString InitEx(const Arg &name, qint64 nServerLog);
QString Write(const Arg &name, qint64 nLogType, const Arg &text);
// nCount records; {i} in text is the 0-based index. "= SUM" of the results.
QString WriteN(qint64 nCount, const Arg &name, qint64 nLogType, const Arg &text);
QString FileLog(const Arg &path, const Arg &text);
// nThreads threads started together, nCount calls each; {t} and {i} in text
// are the thread and call index. "= SUM" of the results.
QString FileLogThreads(qint64 nThreads, qint64 nCount, const Arg &path, const Arg &text);
QString GetDebug();
// A buffer of nSize bytes filled with 0x55 (or nFill) first.
QString GetIp(qint64 nSize);
QString GetIp(qint64 nSize, int nFill);
QString GetIpNull(qint64 nSize);
QString GetIpNull(qint64 nSize, int nFill);

// The host around them.
QString Load();
QString Unload();
QString Sleep(int nMs);
QString Echo(const Arg &text);
// nThreads threads write records without end (with a path, every second
// one to the direct file log); after nMs the host exits with the library
// loaded.
QString ExitWriting(int nThreads, const Arg &name, qint64 nLogType, const Arg &text, int nMs,
                    const QString &strPath = QString());
// Runs one command (a line made by one of these functions) on a new host
// thread and waits for it; the thread then lives on until EndThreads.
QString OnThread(const QString &strLine);
QString EndThreads();
// "# now " and the host's local time, yyyy-MM-dd hh:mm:ss:zzz.
QString Now();
QString PutFile(const Arg &path, const QByteArray &bytes);
QString AppendFile(const Arg &path, const QByteArray &bytes);
QString Remove(const Arg &path);
QString Touch(const Arg &path);
QString WaitFile(const Arg &path);
QString Fds(const Arg &prefix);
QString MkFifo(const Arg &path);
QString FSizeLimit(qint64 nBytes);
QString FdFill();
QString FdFree();
// The soft limit on descriptors set to nLimit ("= 1" when done; POSIX,
// elsewhere "= 1" and nothing).
QString NoFile(qint64 nLimit);
// Opens nCount files of the host's own at once, then closes them: "= N"
// opened.
QString OpenFiles(qint64 nCount);

} // namespace Cmd

#endif // ZQL_TEST_HOSTSCRIPT_H
