// The retention sweep on a hostile tree: links out of the tree, a day folder
// that is a link, deep nesting, read-only and immutable entries, names that
// are almost dates. Only the old day folders (and what lies really inside
// them) go; nothing a link points to is touched.
#include "hostrun.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes strRoot/L/L/.../L (nLevels folders) with a file at the bottom,
// working relative to each new level, so that the chain may pass PATH_MAX.
bool MakeDeep(const QString &strRoot, int nLevels, const QString &strLevelName)
{
    const QByteArray name = QFile::encodeName(strLevelName);
    int fd = ::open(QFile::encodeName(strRoot).constData(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; fd >= 0 && i < nLevels; ++i) {
        const int nNext = ::mkdirat(fd, name.constData(), 0755) == 0
            ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY) : -1;
        ::close(fd);
        fd = nNext;
    }
    if (fd < 0)
        return false;
    const int nFile = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
    const bool bOk = nFile >= 0 && ::write(nFile, "bottom\n", 7) == 7;
    if (nFile >= 0)
        ::close(nFile);
    ::close(fd);
    return bOk;
}

bool Link(const QString &strTarget, const QString &strLink)
{
    return ::symlink(QFile::encodeName(strTarget).constData(),
                     QFile::encodeName(strLink).constData()) == 0;
}

// Everything below a folder with each file's content: a fingerprint that
// changes when anything in it is touched.
QStringList Snapshot(const QString &strDir)
{
    QStringList out;
    for (const QString &rel : ListTree(strDir)) {
        const QFileInfo fi(strDir + QLatin1Char('/') + rel);
        QString line = rel;
        if (fi.isSymLink())
            line += QStringLiteral(" -> ") + fi.symLinkTarget();
        else if (fi.isFile())
            line += QStringLiteral(" = ") + QString::fromUtf8(ReadAll(fi.filePath()).toHex());
        out << line;
    }
    return out;
}

} // namespace

class TstSweepHostile : public QObject
{
    Q_OBJECT

private slots:
    void linksAndAlmostDates();
    void deepAndReadOnly();
    void immutableEntry();
};

// Old day folders hold links to outside folders and files, to the Log
// folder itself, to a kept day folder and to their own parent; one old day
// folder is itself a link, one a dangling link; a dozen names are almost
// dates. Afterwards only the real old day folders are gone.
void TstSweepHostile::linksAndAlmostDates()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString a = app.appDir();
    const QString l = app.logDir();

    // Outside the log tree: a folder (with a date-named folder inside, which
    // a link must not expose to the sweep) and a file.
    const QString out = a + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(out + QStringLiteral("/1999-01-01/sub")));
    QVERIFY(WriteAll(out + QStringLiteral("/1999-01-01/sub/keep.txt"), "outside\n"));
    QVERIFY(WriteAll(out + QStringLiteral("/file.txt"), "outside file\n"));
    QVERIFY(WriteAll(a + QStringLiteral("/outside.txt"), "beside\n"));

    QVERIFY(QDir().mkpath(l));
    // A kept day folder (dated after today) and a file named like a date.
    QVERIFY(QDir().mkpath(l + QStringLiteral("2999-01-01")));
    QVERIFY(WriteAll(l + QStringLiteral("2999-01-01/Main_Log.log"), "kept\n"));
    QVERIFY(WriteAll(l + QStringLiteral("2000-01-05"), "a file named like a date\n"));
    QVERIFY(WriteAll(l + QStringLiteral("Main_Error.log"), "error log\n"));

    // The old day folder full of links.
    const QString d1 = l + QStringLiteral("2000-01-01");
    QVERIFY(QDir().mkpath(d1 + QStringLiteral("/real")));
    QVERIFY(WriteAll(d1 + QStringLiteral("/Main_Log.log"), "old\n"));
    QVERIFY(WriteAll(d1 + QStringLiteral("/real/x.log"), "old\n"));
    QVERIFY(Link(out, d1 + QStringLiteral("/to_outside_dir")));
    QVERIFY(Link(out + QStringLiteral("/file.txt"), d1 + QStringLiteral("/to_outside_file")));
    QVERIFY(Link(QStringLiteral("../../outside"), d1 + QStringLiteral("/relative_outside")));
    QVERIFY(Link(l, d1 + QStringLiteral("/to_log_root")));
    QVERIFY(Link(a, d1 + QStringLiteral("/to_app_dir")));
    QVERIFY(Link(l + QStringLiteral("2999-01-01"), d1 + QStringLiteral("/to_kept_day")));
    QVERIFY(Link(QStringLiteral(".."), d1 + QStringLiteral("/real/loop_up")));
    // A dangling link is a "system" entry to Qt's listing: not listed, so
    // it stays and keeps its (otherwise emptied) day folder.
    const QString d6 = l + QStringLiteral("2000-01-06");
    QVERIFY(QDir().mkpath(d6));
    QVERIFY(WriteAll(d6 + QStringLiteral("/Main_Log.log"), "old\n"));
    QVERIFY(Link(QStringLiteral("/nonexistent/zql"), d6 + QStringLiteral("/dangling")));

    // Old day folders that are links themselves.
    QVERIFY(Link(out, l + QStringLiteral("2000-01-02")));
    QVERIFY(Link(out + QStringLiteral("/file.txt"), l + QStringLiteral("2000-01-03")));
    QVERIFY(Link(QStringLiteral("/nonexistent/zql"), l + QStringLiteral("2000-01-04")));

    // Almost dates: each stays with its content.
    const QStringList almost{QStringLiteral("2000-1-01"), QStringLiteral("2000_01_01"),
                             QStringLiteral("20000101"), QStringLiteral("2000-01-01-old"),
                             QStringLiteral("2000-01-0a"), QStringLiteral(" 2000-01-0"),
                             QStringLiteral("2000-01-01 "), QStringLiteral("２０００-01-01"),
                             QStringLiteral("2000-01-0１"), QStringLiteral("2000/01"),
                             QStringLiteral("2000-0１-01"), QStringLiteral("+200-01-01")};
    for (const QString &n : almost) {
        QVERIFY(QDir().mkpath(l + n));
        QVERIFY(WriteAll(l + n + QStringLiteral("/keep.log"), "almost\n"));
    }

    const QStringList outsideBefore = Snapshot(out);
    const QStringList keptBefore = Snapshot(l + QStringLiteral("2999-01-01"));
    QStringList almostBefore;
    for (const QString &n : almost)
        almostBefore << Snapshot(l + n);

    const HostResult r = app.run({Cmd::Init("Main")});
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, QList<int>{1});

    QCOMPARE(Snapshot(out), outsideBefore);
    QCOMPARE(ReadAll(a + QStringLiteral("/outside.txt")), QByteArray("beside\n"));
    QCOMPARE(Snapshot(l + QStringLiteral("2999-01-01")), keptBefore);
    QStringList almostAfter;
    for (const QString &n : almost)
        almostAfter << Snapshot(l + n);
    QCOMPARE(almostAfter, almostBefore);
    QCOMPARE(ReadAll(l + QStringLiteral("2000-01-05")), QByteArray("a file named like a date\n"));
    QCOMPARE(ReadAll(l + QStringLiteral("Main_Error.log")), QByteArray("error log\n"));

    // The real old day folder is gone; so is the link posing as one. The
    // link to a file and the dangling link are no folders: they stay.
    QVERIFY(!QFileInfo::exists(d1) && !QFileInfo(d1).isSymLink());
    QVERIFY(!QFileInfo(l + QStringLiteral("2000-01-02")).isSymLink());
    QVERIFY(QFileInfo(l + QStringLiteral("2000-01-03")).isSymLink());
    QVERIFY(QFileInfo(l + QStringLiteral("2000-01-04")).isSymLink());
    QCOMPARE(ListTree(d6), QStringList{QStringLiteral("dangling")});
    // The link named like a day folder is removed as a link, never entered.
    QCOMPARE(r.count(QStringLiteral("删除文件夹：") + out + QStringLiteral("/1999-01-01")), 0);
    for (const HostMessage &m : r.messages)
        QVERIFY2(!m.text.startsWith(QStringLiteral("删除文件夹：")) || m.text.mid(6).startsWith(l),
                 qPrintable(m.text));
}

// 100 nested levels and read-only files and folders inside an old day
// folder: all of it goes (as root, modes do not stop removal; otherwise the
// read-only folder keeps its content and the day folder stays with it).
void TstSweepHostile::deepAndReadOnly()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString l = app.logDir();
    const QString d = l + QStringLiteral("2001-02-03");
    QVERIFY(QDir().mkpath(d));
    QVERIFY(MakeDeep(d, 100, QStringLiteral("d")));
    // Deep enough that the absolute path passes PATH_MAX (4096).
    QVERIFY(MakeDeep(d, 60, QString(80, QLatin1Char('x'))));
    QVERIFY(QDir().mkpath(d + QStringLiteral("/ro")));
    QVERIFY(WriteAll(d + QStringLiteral("/ro/file.log"), "ro\n"));
    QVERIFY(WriteAll(d + QStringLiteral("/ro.log"), "ro\n"));
    QFile::setPermissions(d + QStringLiteral("/ro.log"), QFile::ReadOwner);
    QFile::setPermissions(d + QStringLiteral("/ro/file.log"), QFile::ReadOwner);
    QFile::setPermissions(d + QStringLiteral("/ro"), QFile::ReadOwner | QFile::ExeOwner);
    const QString kept = l + QStringLiteral("2999-12-31");
    QVERIFY(QDir().mkpath(kept));
    QVERIFY(WriteAll(kept + QStringLiteral("/k.log"), "k\n"));

    const HostResult r = app.run({Cmd::Init("Main")});
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, QList<int>{1});
    QCOMPARE(ReadAll(kept + QStringLiteral("/k.log")), QByteArray("k\n"));

    const QStringList left = ListTree(d);
    // The 100-level chain is gone in any case.
    QVERIFY(!QFileInfo::exists(d + QStringLiteral("/d")));
    QVERIFY(!QFileInfo::exists(d + QStringLiteral("/ro.log")));
    if (::geteuid() == 0)
        QVERIFY(!left.contains(QStringLiteral("ro/")));
    else
        QVERIFY(left.contains(QStringLiteral("ro/file.log")));
    // What is left can only be what could not be reached: the chain beyond
    // PATH_MAX (which needs relative walking) and, without root, ro/.
    for (const QString &e : left)
        QVERIFY2(e.startsWith(QString(80, QLatin1Char('x'))) || e.startsWith(QStringLiteral("ro")),
                 qPrintable(e));
    QFile::setPermissions(d + QStringLiteral("/ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The chain beyond PATH_MAX: QTemporaryDir cannot remove it either.
    QProcess rm;
    rm.start(QStringLiteral("rm"), {QStringLiteral("-rf"), d});
    rm.waitForFinished(30000);
}

// An immutable file (chattr +i: not even root removes it) in an old day
// folder: the rest of the folder goes, the file and its folders stay, and
// the sweep goes on to the next old day folder.
void TstSweepHostile::immutableEntry()
{
    HostApp app;
    QVERIFY(app.isValid());
    const QString l = app.logDir();
    const QString d1 = l + QStringLiteral("2000-01-01");
    const QString d2 = l + QStringLiteral("2000-01-02");
    QVERIFY(QDir().mkpath(d1 + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(d2));
    QVERIFY(WriteAll(d1 + QStringLiteral("/a.log"), "a\n"));
    QVERIFY(WriteAll(d1 + QStringLiteral("/sub/locked.log"), "locked\n"));
    QVERIFY(WriteAll(d1 + QStringLiteral("/sub/z.log"), "z\n"));
    QVERIFY(WriteAll(d2 + QStringLiteral("/b.log"), "b\n"));
    const QString locked = d1 + QStringLiteral("/sub/locked.log");
    if (!SetImmutable(locked, true))
        QSKIP("chattr +i is not supported here (file system or privileges)");
    const HostResult r = app.run({Cmd::Init("Main")});
    SetImmutable(locked, false);
    QVERIFY2(!r.crashed && r.exitCode == 0, r.stdErr.constData());
    QCOMPARE(r.results, QList<int>{1});
    QCOMPARE(ListTree(d1), (QStringList{QStringLiteral("sub/"), QStringLiteral("sub/locked.log")}));
    QCOMPARE(ReadAll(locked), QByteArray("locked\n"));
    QVERIFY(!QFileInfo::exists(d2));
    QCOMPARE(r.count(QStringLiteral("删除文件夹：") + d2), 1);
}

QTEST_GUILESS_MAIN(TstSweepHostile)
#include "tst_sweep_hostile.moc"
