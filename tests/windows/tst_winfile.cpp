// The Windows file layer on its own, against other handles of the same file
// in the same process: appends land at the true end whoever else wrote,
// a file held by other handles can be renamed and deleted, and a handle
// notices that its file was deleted.
#include "hostrun.h"
#include "platform.h"

#include <QtTest>

#include <windows.h>

namespace {

QByteArray Line(char cTag, int i)
{
    return QByteArray(1, cTag) + QByteArray::number(i) + QByteArray(40, 'x') + '\n';
}

HANDLE OpenOther(const QString &strPath, DWORD dwShare)
{
    return ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(strPath).utf16()),
                         GENERIC_READ | GENERIC_WRITE, dwShare, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

class TstWinFile : public QObject
{
    Q_OBJECT

private slots:
    void appendsAtTheTrueEnd();
    void renamedAndDeletedWhileHeld();
    void lockNeverBlocksAppend();
};

// Two handles of this layer and a plain handle that writes at its own
// offset take turns: every line of the layer's handles stays whole, in its
// place, and nothing is overwritten.
void TstWinFile::appendsAtTheTrueEnd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString strPath = dir.path() + QStringLiteral("/a.log");
    zql::OsFile a, b;
    QVERIFY(a.Open(strPath));
    QVERIFY(b.Open(strPath));
    HANDLE h = OpenOther(strPath, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    QVERIFY(h != INVALID_HANDLE_VALUE);

    QByteArray expected;
    for (int i = 0; i < 200; ++i) {
        QVERIFY(a.Append(Line('a', i)));
        expected += Line('a', i);
        QVERIFY(b.Append(Line('b', i)));
        expected += Line('b', i);
        if (i % 50 == 0) {
            // Another writer at the end of the file, through its own handle.
            LARGE_INTEGER end;
            QVERIFY(::GetFileSizeEx(h, &end));
            QVERIFY(::SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
            const QByteArray other = Line('o', i);
            DWORD n = 0;
            QVERIFY(::WriteFile(h, other.constData(), DWORD(other.size()), &n, nullptr));
            expected += other;
        }
    }
    ::CloseHandle(h);
    zql::OpenFileState st;
    QVERIFY(a.Stat(st));
    QCOMPARE(st.nSize, qint64(expected.size()));
    QVERIFY(!st.bUnlinked);
    a.Close();
    b.Close();
    QFile f(strPath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), expected);
}

// A roll-over renames the file while other handles hold it; they keep
// writing into the renamed file until they look, and a deletion shows.
void TstWinFile::renamedAndDeletedWhileHeld()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString strPath = dir.path() + QStringLiteral("/r.log");
    const QString strBak = dir.path() + QStringLiteral("/r_bak.log");
    zql::OsFile a, b;
    QVERIFY(a.Open(strPath));
    QVERIFY(b.Open(strPath));
    QVERIFY(a.Append("first\n"));
    QVERIFY(a.IsAt(strPath));

    QCOMPARE(zql::RenameNoReplace(strPath, strBak), zql::RenameDone);
    QVERIFY(!b.IsAt(strPath));
    QVERIFY(b.IsAt(strBak));
    QVERIFY(b.Append("second\n"));
    // Never over an existing name.
    QVERIFY(a.Open(strPath));
    QCOMPARE(zql::RenameNoReplace(strPath, strBak), zql::RenameTargetExists);
    QCOMPARE(zql::RenameNoReplace(dir.path() + QStringLiteral("/none.log"), strBak), zql::RenameSourceGone);

    // Someone deletes the backup while b holds it.
    QVERIFY(QFile::remove(strBak));
    zql::OpenFileState st;
    QVERIFY(b.Stat(st));
    if (UnderWine())
        QEXPECT_FAIL("", "Wine deletes a file that is open elsewhere only at its last close, "
                         "without marking it delete-pending", Continue);
    QVERIFY(st.bUnlinked);
    b.Close();
    QVERIFY(!QFileInfo::exists(strBak));

    // A handle that does not share deletion makes the rename fail, and the
    // layer says so instead of pretending.
    HANDLE h = OpenOther(strPath, FILE_SHARE_READ | FILE_SHARE_WRITE);
    QVERIFY(h != INVALID_HANDLE_VALUE);
    QCOMPARE(zql::RenameNoReplace(strPath, strBak), zql::RenameRefused);
    ::CloseHandle(h);
}

// The clearing lock, held by one handle, never stops another's append;
// the clearing empties the file under it, and the other handle's next
// append lands at the new end (no zeros before it).
void TstWinFile::lockNeverBlocksAppend()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString strPath = dir.path() + QStringLiteral("/l.log");
    zql::OsFile a, b;
    QVERIFY(a.Open(strPath));
    QVERIFY(b.Open(strPath));
    QVERIFY(a.Lock());
    QVERIFY(b.Append("while locked\n"));
    QVERIFY(a.Truncate());
    a.Unlock();
    qint64 nSize = -1;
    QVERIFY(b.Size(nSize));
    QCOMPARE(nSize, qint64(0));
    QVERIFY(b.Append("after\n"));
    QVERIFY(a.Size(nSize));
    QCOMPARE(nSize, qint64(6));
    QCOMPARE(a.ByteAt(0), int('a'));
}

QTEST_GUILESS_MAIN(TstWinFile)
#include "tst_winfile.moc"
