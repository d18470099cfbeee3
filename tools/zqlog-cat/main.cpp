// zqlog-cat -- prints the records of a ZarnQLog log tree in time order:
// some channels or all of them, across day folders, roll-over backups, both
// file-naming variants and the debug files; optionally the error log too.
//
//   zqlog-cat [options] FOLDER CHANNEL...
//   zqlog-cat [options] -u CHANNEL [-u CHANNEL]... FOLDER
//   zqlog-cat [options] --all-channels FOLDER
//   zqlog-cat [options] --list-channels FOLDER
//
// FOLDER is the host's application folder or its Log folder.
#include "cursor.h"
#include "emit.h"
#include "logreader.h"
#include "options.h"
#include "run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace zqlr;

namespace {

[[noreturn]] void Fail(const QString &strMsg, int nCode)
{
    std::fprintf(stderr, "zqlog-cat: %s\n", strMsg.toLocal8Bit().constData());
    std::exit(nCode);
}

// Whether a folder is a log root already: named Log, or holding day
// folders or error logs.
bool LooksLikeRoot(const QString &strDir)
{
    if (QFileInfo(strDir).fileName() == QLatin1String("Log"))
        return true;
    const QDir dir(strDir);
    for (const QString &d : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (IsDayName(d))
            return true;
    for (const QString &f : dir.entryList({QStringLiteral("*_Error*.log")}, QDir::Files))
        if (f.endsWith(QLatin1String(".log")))
            return true;
    return false;
}

// The log root of the folder given. With --follow a folder that does not
// exist yet, or an application folder whose Log folder does not, is waited
// for; false when the run was stopped meanwhile.
bool FindRoot(const Options &o, Output *pOut, QString *pstrRoot)
{
    const QString strDir = QDir(o.strFolder).absolutePath();
    bool bSaid = false;
    for (;;) {
        if (QFileInfo(strDir).isDir()) {
            if (QFileInfo(strDir + QStringLiteral("/Log")).isDir() || !o.bFollow || LooksLikeRoot(strDir)) {
                *pstrRoot = LogRootFor(strDir);
                return true;
            }
            if (!bSaid)
                std::fprintf(stderr, "zqlog-cat: waiting for %s (or a day folder in %s)\n",
                             QFile::encodeName(QDir::toNativeSeparators(strDir + QStringLiteral("/Log"))).constData(),
                             QFile::encodeName(QDir::toNativeSeparators(strDir)).constData());
        } else {
            if (!o.bFollow)
                Fail(QStringLiteral("no such folder: ") + o.strFolder, kExitUsage);
            if (!bSaid)
                std::fprintf(stderr, "zqlog-cat: waiting for %s\n",
                             QFile::encodeName(QDir::toNativeSeparators(strDir)).constData());
        }
        bSaid = true;
        if (!pOut->pause(qMin(o.nIntervalMs, 250)))
            return false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zqlog-cat"));

    Options o;
    QString strError;
    const int nParsed = ParseArgs(app.arguments().mid(1), &o, &strError);
    if (nParsed >= 0) {
        if (nParsed != kExitDone)
            Fail(strError, nParsed);
        return kExitDone;
    }
    // Colour and escapes for a terminal, or wherever asked for; NO_COLOR
    // and TERM=dumb (no-color.org) keep a terminal plain.
    const bool bTerminal = StdOutIsTerminal();
    o.bEscape = bTerminal || o.colour == Options::ColourAlways;
    o.bColour = o.colour == Options::ColourAlways
                || (o.colour == Options::ColourAuto && bTerminal && qEnvironmentVariableIsEmpty("NO_COLOR")
                    && qgetenv("TERM") != "dumb");
    // A console that cannot show colours (Windows before 10) gets them
    // only when asked for.
    if (o.bColour && bTerminal && !EnableTerminalColour() && o.colour == Options::ColourAuto)
        o.bColour = false;
    Matcher matcher;
    if (o.bGrep && !matcher.compile(o.strGrep, &strError))
        Fail(QStringLiteral("not a regular expression (") + strError + QStringLiteral("): ") + o.strGrep, kExitUsage);

    InstallStopHandlers();
    std::unique_ptr<StateStore> store;
    if (!o.strState.isEmpty()) {
        store.reset(new StateStore(o.strState));
        switch (store->open(&strError)) {
        case StateStore::Opened: break;
        case StateStore::InUse: Fail(strError, kExitStateInUse);
        case StateStore::Unusable: Fail(strError, kExitUsage);
        }
    }
    Output out(store.get(), o.nHoldBack);
    QString strRoot;
    if (!FindRoot(o, &out, &strRoot))
        return kExitDone;

    const QList<ChannelFile> files = FindChannelFiles(strRoot, o.names, o.strFromDay, o.strToDay, o.bErrorLog);
    if (files.isEmpty() && !o.bFollow) {
        if (o.names.isEmpty())
            std::fprintf(stderr, "zqlog-cat: no log file under %s\n", QFile::encodeName(strRoot).constData());
        else
            std::fprintf(stderr, "zqlog-cat: no log file of channel%s %s under %s\n", o.names.size() > 1 ? "s" : "",
                         o.names.join(QStringLiteral(", ")).toLocal8Bit().constData(), QFile::encodeName(strRoot).constData());
        return kExitNoFile;
    }
    if (o.bListChannels) {
        AppendChannelList(SummarizeChannels(files), o, &out.buffer());
        out.flush();
        return kExitDone;
    }
    if (!o.bFollow && o.names.size() > 1) {
        // A name mistyped among others.
        QSet<QString> found;
        for (const ChannelFile &cf : files)
            found.insert(cf.strChannel);
        for (const QString &strName : o.names)
            if (!found.contains(strName))
                std::fprintf(stderr, "zqlog-cat: no log file of channel %s under %s\n", strName.toLocal8Bit().constData(),
                             QFile::encodeName(strRoot).constData());
    }
    Emitter emitter(o, &out, o.bGrep ? &matcher : nullptr);
    Run run(o, strRoot, store.get(), &emitter, &out);
    if (run.catchUp(files)) {
        out.flush();
        if (o.bFollow)
            run.follow();
        else if (store)
            out.drain(); // done when the reader has read it all (or stops)
    }
    out.advance();
    if (store)
        store->save();
    return run.unreadable() ? kExitUnreadable : kExitDone;
}
