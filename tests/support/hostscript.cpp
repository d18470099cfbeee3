// hostscript.cpp -- test support: the lines of a script for the test host.
#include "hostscript.h"

// Builds the lines of a host script as strings; nothing runs here. A command function turns its
// arguments into fields, Line() puts the command word in front, and ScriptLine() joins everything
// with TAB. Text is escaped once, by ScriptField() when an Arg is made from it, so a TAB or line
// feed inside a text cannot split a field or a line. Null() and Bytes() build their field
// ready-made and use Arg's private constructor to get round that escaping.
QString ScriptField(const QString &s)
{
    QString out = s;
    // Backslashes go first: done later, this would double the ones the other replacements put in,
    // and a TAB would end up as \\t instead of \t.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return out;
}

QString BytesField(const QByteArray &bytes)
{
    QString out;
    // The cast through uchar keeps a byte above 0x7F from being sign-extended: 0xE9 gives \xe9,
    // not \xffffffe9. Two digits with a leading zero make 0x0A into \x0a.
    for (const char c : bytes)
        out += QStringLiteral("\\x%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
    return out;
}

QString ScriptLine(const QStringList &fields)
{
    return fields.join(QLatin1Char('\t'));
}

namespace Cmd {

namespace {

QString N(qint64 n)
{
    return QString::number(n);
}

QString Line(const char *szCommand, const QStringList &fields = QStringList())
{
    return ScriptLine(QStringList{QLatin1String(szCommand)} + fields);
}

} // namespace

Arg Null()
{
    // The text "\N" given as an ordinary Arg becomes \\N, so it stays distinct from this null
    // mark.
    return Arg(Arg::Escaped(), QStringLiteral("\\N"));
}

Arg Bytes(const QByteArray &bytes)
{
    return Arg(Arg::Escaped(), BytesField(bytes));
}

QString Init(const Arg &name)
{
    return Line("init", {name.field()});
}

QString InitEx(const Arg &name, qint64 nServerLog)
{
    return Line("initex", {name.field(), N(nServerLog)});
}

QString Write(const Arg &name, qint64 nLogType, const Arg &text)
{
    return Line("write", {name.field(), N(nLogType), text.field()});
}

QString WriteN(qint64 nCount, const Arg &name, qint64 nLogType, const Arg &text)
{
    return Line("writen", {N(nCount), name.field(), N(nLogType), text.field()});
}

QString FileLog(const Arg &path, const Arg &text)
{
    return Line("filelog", {path.field(), text.field()});
}

QString FileLogThreads(qint64 nThreads, qint64 nCount, const Arg &path, const Arg &text)
{
    return Line("filelogthreads", {N(nThreads), N(nCount), path.field(), text.field()});
}

QString GetDebug()
{
    return Line("getdebug");
}

QString GetIp(qint64 nSize)
{
    return Line("getip", {N(nSize)});
}

QString GetIp(qint64 nSize, int nFill)
{
    // The fill value is sent only by this overload; the shorter form leaves the field out.
    return Line("getip", {N(nSize), N(nFill)});
}

QString GetIpNull(qint64 nSize)
{
    return Line("getipnull", {N(nSize)});
}

QString GetIpNull(qint64 nSize, int nFill)
{
    return Line("getipnull", {N(nSize), N(nFill)});
}

QString Load()
{
    return Line("load");
}

QString Unload()
{
    return Line("unload");
}

QString Sleep(int nMs)
{
    return Line("sleep", {N(nMs)});
}

QString Echo(const Arg &text)
{
    return Line("echo", {text.field()});
}

QString OnThread(const QString &strLine)
{
    // strLine goes in unescaped, so its own TABs go on separating fields: OnThread(Sleep(5)) gives
    // onthread, sleep and 5 as three fields.
    return Line("onthread", {strLine});
}

QString EndThreads()
{
    return Line("endthreads");
}

QString ExitWriting(int nThreads, const Arg &name, qint64 nLogType, const Arg &text, int nMs,
                    const QString &strPath)
{
    QStringList fields{N(nThreads), name.field(), N(nLogType), text.field(), N(nMs)};
    // An empty path adds no field at all, so the line has five arguments or six, never an empty
    // sixth.
    if (!strPath.isEmpty())
        fields << Arg(strPath).field();
    return Line("exitwriting", fields);
}

QString Now()
{
    return Line("now", {});
}

QString PutFile(const Arg &path, const QByteArray &bytes)
{
    // The bytes are already escaped by BytesField(); passing them through an Arg made from text
    // would double the backslashes.
    return Line("putfile", {path.field(), BytesField(bytes)});
}

QString AppendFile(const Arg &path, const QByteArray &bytes)
{
    return Line("appendfile", {path.field(), BytesField(bytes)});
}

QString Remove(const Arg &path)
{
    return Line("remove", {path.field()});
}

QString Touch(const Arg &path)
{
    return Line("touch", {path.field()});
}

QString WaitFile(const Arg &path)
{
    return Line("waitfile", {path.field()});
}

QString Fds(const Arg &prefix)
{
    return Line("fds", {prefix.field()});
}

QString MkFifo(const Arg &path)
{
    return Line("mkfifo", {path.field()});
}

QString FSizeLimit(qint64 nBytes)
{
    return Line("fsizelimit", {N(nBytes)});
}

QString FdFill()
{
    return Line("fdfill");
}

QString FdFree()
{
    return Line("fdfree");
}

QString NoFile(qint64 nLimit)
{
    return Line("nofile", {N(nLimit)});
}

QString OpenFiles(qint64 nCount)
{
    return Line("openfiles", {N(nCount)});
}

} // namespace Cmd
