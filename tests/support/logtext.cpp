// logtext.cpp -- test support: the clock the tests give the host, and the
// lines of the files the library writes.
#include "logtext.h"

#include "hostrun.h"

#include <QRegularExpression>

// Picks frozen, running or wall-clock time depending on whether faketime can be used, and cuts log
// data into lines without their time stamps.
QString Frozen()
{
    return HaveFakeTime() ? kFrozen : QString();
}

QString Running()
{
    return HaveFakeTime() ? kRunning : QString();
}

QString Today()
{
    return HaveFakeTime() ? kDay : HostNow().toString(QStringLiteral("yyyy-MM-dd/"));
}

bool IsStamp(const QByteArray &line)
{
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}$"));
    // Checks the form only: a month of 99 passes.
    return line.size() >= 23 && re.match(QString::fromLatin1(line.left(23))).hasMatch();
}

QList<QByteArray> Tails(const QByteArray &data)
{
    QList<QByteArray> out;
    QList<QByteArray> lines = data.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // A line shorter than 23 bytes gives an empty entry, so the entries still match the lines by
    // index.
    for (const QByteArray &l : lines)
        out << l.mid(23);
    return out;
}

QStringList Texts(const QString &strPath)
{
    QStringList out;
    for (const QByteArray &t : Tails(ReadAll(strPath)))
        out << DecodeLog(t);
    return out;
}
