// The library's reader of Debug.ini (ZarnQLog/inifile.cpp, built into this
// test) beside QSettings, file by file: for a file without a byte-order mark
// every value the library takes must be what QSettings in IniFormat with the
// GB2312 codec gives (as the library read it before), through the corners
// of QSettings' syntax; a file with a UTF-8, UTF-16LE or UTF-16BE mark must
// give what QSettings gives for the same text saved as UTF-8 with a mark.
// Under Wine the comparison is with the Windows QSettings, which ignores
// case in names.
#include "inifile.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

// The codec belongs to Qt and must not be deleted. The pointer is null where Qt has no such codec,
// and the helpers below use it unchecked, so they rely on initTestCase having tested it.
QTextCodec *Gb2312()
{
    return QTextCodec::codecForName("GB2312");
}

// The reference side. Both this and FromIniFile hand their lookup to the same ReadDebugSettings,
// so a difference in the results comes from how the two readers parse, not from how the values are
// interpreted afterwards.
zql::DebugSettings FromQSettings(const QString &strPath, QTextCodec *codec)
{
    QSettings ini(strPath, QSettings::IniFormat);
    // The codec has to be set before the first value is read, or text already parsed would have
    // been decoded without it.
    if (codec)
        ini.setIniCodec(codec);
    // The invalid default lets a missing key be told from a key that is there but empty.
    return zql::ReadDebugSettings([&](const QString &strKey) { return ini.value(strKey, QVariant()); });
}

// The library's side works on the bytes in memory and needs no file. It passes GB2312 even for
// marked data, so the tests with marks also require that the mark wins over this codec.
zql::DebugSettings FromIniFile(const QByteArray &data)
{
    zql::IniFile ini(data, Gb2312());
    return zql::ReadDebugSettings([&](const QString &strKey) { return ini.value(strKey); });
}

// Used for failure messages. The address goes in by the last arg call, so a percent sign in it
// cannot be taken for a place marker by a later one.
QString Describe(const zql::DebugSettings &s)
{
    return QStringLiteral("Debug %1, LogSaveDay %2, ServerLog %3, DailySweep %4, MergeDebugLog %5, LocalIP %6")
        .arg(s.nDebug).arg(s.nLogSaveDay).arg(s.nServerLog).arg(s.nDailySweep)
        .arg(s.bMerge ? QString::number(s.nMerge) : QStringLiteral("absent"))
        .arg(s.bIP ? QLatin1Char('"') + s.strIP + QLatin1Char('"') : QStringLiteral("absent"));
}

// The merge number counts only when the key was present, since it has no meaning otherwise. The
// address is compared even when both sides report it absent.
bool Same(const zql::DebugSettings &a, const zql::DebugSettings &b)
{
    return a.nDebug == b.nDebug && a.nLogSaveDay == b.nLogSaveDay && a.nServerLog == b.nServerLog
           && a.nDailySweep == b.nDailySweep && a.bMerge == b.bMerge && (!a.bMerge || a.nMerge == b.nMerge)
           && a.bIP == b.bIP && a.strIP == b.strIP;
}

// The literal must reach the compiler's output as UTF-8, otherwise the GB2312 bytes made from it
// are wrong.
QByteArray Gb(const char *szUtf8)
{
    return Gb2312()->fromUnicode(QString::fromUtf8(szUtf8));
}

// The files: what a user writes, and the corners of the syntax.
QList<QPair<QByteArray, QByteArray>> Files()
{
    QList<QPair<QByteArray, QByteArray>> f; // name, file
    // The name becomes the QtTest row tag, so a failing corner of the syntax can be found, or run
    // alone, by it.
    const auto row = [&](const char *szName, const QByteArray &ini) { f << qMakePair(QByteArray(szName), ini); };
    const QByteArray all = "Debug=1\nLogSaveDay=30\nServerLog=1\nDailySweep=1\nMergeDebugLog=0\nLocalIP=10.0.0.7\n";
    row("empty", QByteArray());
    row("every key", "[system]\n" + all);
    row("every key, CRLF", QByteArray("[system]\r\n" + all).replace("\n", "\r\n"));
    row("CR only", QByteArray("[system]\r" + all).replace('\n', '\r'));
    row("no section", all);
    row("other section", "[other]\n" + all);
    row("section in capitals", "[SYSTEM]\n" + all);
    row("keys in capitals", QByteArray("[system]\nDEBUG=1\nlocalip=x\nServerLOG=2\n"));
    row("General, then system", "[General]\nDebug=5\n[system]\n" + all);
    // QSettings treats [General] as the top level, without a prefix, while [%General] is a real
    // section of that name. Neither Debug=5 here nor the one in the row above belongs to system.
    row("%General", "[%General]\nDebug=5\n[system]\nDebug=2\n");
    row("section twice", QByteArray("[system]\nDebug=1\nLocalIP=a\n[other]\nDebug=3\n[system]\nDebug=2\n"));
    row("key twice", QByteArray("[system]\nDebug=1\nDebug=4\n"));
    row("sub-section sorted after", QByteArray("[system]\nDebug=1\nLocalIP=a\n[system/A]\nx=1\n"));
    row("sub-section with backslash", QByteArray("[system\\A]\nx=1\n[system]\nDebug=1\n"));
    // %74 is "t" and %73 is "s", so both headings name system once unescaped. A reader that
    // compares the raw heading would miss them.
    row("section escaped", QByteArray("[sys%74em]\nDebug=6\n[%73ystem/x]\ny=1\n"));
    row("section %U escape", QByteArray("[%U0073ystem]\nDebug=6\n"));
    row("section padded", QByteArray("[ system ]\nDebug=7\n"));
    row("section unclosed", QByteArray("[system\nDebug=7\n"));
    row("section with a tail", QByteArray("[system] junk\nDebug=7\n"));
    row("key escaped", QByteArray("[system]\n%44ebug=8\nLoc%61lIP=%\n"));
    // A backslash in a key separates levels as a slash does, so the first line is system/sub/Debug
    // and must not be taken for system/Debug.
    row("key in a sub-key", QByteArray("[system]\nsub\\Debug=8\nDebug=2\n"));
    row("top-level key with a slash", QByteArray("system/Debug=9\nsystem\\LocalIP=b\n"));
    row("blanks", QByteArray("  [system]  \n\t Debug \t=\t 3 \t\nLocalIP =  a b  \n"));
    row("comments", QByteArray("; head\n[system]\n;Debug=5\nDebug=1 ; one\n# LocalIP=x\nLocalIP=a;b\n"));
    row("quoted", QByteArray("[system]\nLocalIP=\"a, b; c\"  \nMergeDebugLog=\"0\"\n"));
    row("quote over lines", QByteArray("[system]\nLocalIP=\"a\nDebug=1\"\nDebug=2\n"));
    row("unclosed quote", QByteArray("[system]\nLocalIP=\"abc\n"));
    // An unquoted comma makes QSettings return a string list instead of a string, whereas the
    // quoted commas two rows up stay text.
    row("lists", QByteArray("[system]\nLocalIP=a, b ,c\nDebug=1,2\nMergeDebugLog=,\n"));
    row("list with a type", QByteArray("[system]\nLocalIP=a,@Invalid()\n"));
    row("list with @@", QByteArray("[system]\nLocalIP=@@a,b\n"));
    // The doubled backslashes are for C++; the file holds single ones. \x41 is "A", octal \102 is
    // 66 or "B", and Debug=\x31 reads as 1.
    row("escapes", QByteArray("[system]\nLocalIP=\\x41\\102\\t\\q\\\\ \\\"z\\\" \\u\nDebug=\\x31\n"));
    // The digit runs are longer than one byte needs: hex 4142 is 16706 and octal 1011 is 521. The
    // row pins down where a run ends, and what \x does with no hex digit after it.
    row("hex and octal running on", QByteArray("[system]\nLocalIP=\\x4142zz\\1011\\xg\n"));
    row("blanks before an escape", QByteArray("[system]\nLocalIP=a  \\n  \nDebug=4  \\\n"));
    row("line joined", QByteArray("[system]\nLocalIP=a\\\nb\nDebug=1\\\r\n2\n"));
    row("empty values", QByteArray("[system]\nMergeDebugLog=\nLocalIP=\nDebug=\n"));
    row("quoted empty values", QByteArray("[system]\nMergeDebugLog=\"\"\nLocalIP=\"\"\n"));
    row("no value sign", QByteArray("[system]\nDebug\nLocalIP\n=x\n"));
    // The last number lies beyond the 32-bit limit of 2147483647, so both sides must agree on a
    // failed conversion too.
    row("numbers", QByteArray("[system]\nDebug= +5 \nLogSaveDay=0x10\nServerLog=1e3\nDailySweep=99999999999\n"));
    // A value starting with @ names a type, and @@ stands for one literal @, so LogSaveDay is the
    // text "@7" and not the number 7.
    row("types", QByteArray("[system]\nDebug=@Invalid()\nMergeDebugLog=@Invalid()\nLocalIP=@String(x,y)\n"
                                         "ServerLog=@ByteArray(12)\nDailySweep=@Rect(1 2 3 4)\nLogSaveDay=@@7\n"));
    row("types, odd", QByteArray("[system]\nDebug=@Size(3 4)\nLocalIP=@Point(1)2 3)\nServerLog=@Rect(1 2)\n"
                                              "MergeDebugLog=@String()\n"));
    // The serialised bytes are themselves written with escapes, so unescaping has to come before
    // decoding: \n here is a byte of value 10, not a line end.
    row("a serialised variant", QByteArray("[system]\nDebug=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"
                                                        "LocalIP=@Variant(\\0\\0\\0\\n\\0\\0\\0\\x4\\0x\\0y)\n"));
    row("a broken variant", QByteArray("[system]\nDebug=@Variant(\\x1\\x2)\nLocalIP=@DateTime(zz)\n"));
    row("GB2312 address", "[system]\r\nDebug=1\r\nLocalIP=" + Gb("本机10.0.0.7") + "\r\n");
    // 0x5C is the backslash, but in GBK it can also be the second byte of a character, so scanning
    // bytes and scanning characters can disagree. The literal is split before "b" because a C++
    // hex escape swallows every hex digit that follows.
    row("GBK byte 0x5C inside a character", QByteArray("[system]\nLocalIP=\xB1\x5C\x61\x95\x5C" "b\n"));
    row("bytes no codec knows", QByteArray("[system]\nLocalIP=\xFF\xFE\x80\x81z\nDebug=1\n"));
    row("NUL bytes", QByteArray("[system]\nDebug=1\0\nLocalIP=a\0b\n", 26));
    row("Latin-1 in a key", QByteArray("[system]\nD\xC9" "bug=1\nDebug=2\n"));
    row("long line", "[system]\nLocalIP=" + QByteArray(100000, 'x') + "\nDebug=3\n");
    return f;
}

// The index is the nMark that Marked takes, and each name serves both as codec name and as row
// tag. The loops over the marks count to 3 and must follow a change here.
const char *const kMarks[] = {"UTF-8", "UTF-16LE", "UTF-16BE"};

QByteArray Marked(const QString &text, int nMark)
{
    if (nMark == 0)
        return "\xEF\xBB\xBF" + text.toUtf8();
    QTextCodec *codec = QTextCodec::codecForName(kMarks[nMark]);
    return (nMark == 1 ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF")) + codec->fromUnicode(text);
}

} // namespace

// QtTest runs initTestCase first, then each _data slot once to build the rows, then its test once
// per row. One object serves them all, so the folder and the file counter last for the whole run.
class TstIniFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutMarkAsQSettings_data();
    void withoutMarkAsQSettings();
    void withMarkAsUtf8_data();
    void withMarkAsUtf8();
    void chineseAddressInEveryEncoding_data();
    void chineseAddressInEveryEncoding();

private:
    QTemporaryDir m_dir;
    int m_nFile = 0;
    QString WriteFile(const QByteArray &data);
};

// If either check fails, QtTest runs none of the other tests, which is why they need not repeat
// these checks.
void TstIniFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(Gb2312());
}

// A fresh name for every file: QSettings keeps what it parsed of a name.
QString TstIniFile::WriteFile(const QByteArray &data)
{
    const QString strPath = m_dir.path() + QStringLiteral("/Debug%1.ini").arg(++m_nFile);
    QFile f(strPath);
    // A short write counts as a failure, reported by an empty path. The QFile closes on return, so
    // the data is flushed before QSettings opens the file.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return QString();
    return strPath;
}

void TstIniFile::withoutMarkAsQSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    for (const auto &f : Files())
        QTest::newRow(f.first.constData()) << f.second;
}

// QSettings reads the bytes from disk and the library gets the same bytes from memory. No expected
// values are written down: whatever QSettings returns is the rule.
void TstIniFile::withoutMarkAsQSettings()
{
    QFETCH(QByteArray, ini);
    const QString strPath = WriteFile(ini);
    QVERIFY(!strPath.isEmpty());
    const zql::DebugSettings expected = FromQSettings(strPath, Gb2312());
    const zql::DebugSettings got = FromIniFile(ini);
    // The two-argument arg fills both places in one pass, so a percent sign in the first
    // description cannot disturb the second.
    QVERIFY2(Same(got, expected), qPrintable(QStringLiteral("read %1\nQSettings %2").arg(Describe(got), Describe(expected))));
}

// Each file that is text, in each marked encoding, against QSettings on the
// same text in UTF-8 with a mark (no codec set: QSettings then follows the
// mark).
void TstIniFile::withMarkAsUtf8_data()
{
    QTest::addColumn<QByteArray>("marked");
    QTest::addColumn<QByteArray>("utf8");
    for (const auto &f : Files()) {
        const QString text = Gb2312()->toUnicode(f.second);
        // Bytes the codec cannot map do not survive the trip to Unicode and back. Such a file has
        // no exact text to save in another encoding, so it is tested only without a mark.
        if (Gb2312()->fromUnicode(text) != f.second)
            continue; // not GB2312 text
        for (int nMark = 0; nMark < 3; ++nMark)
            QTest::newRow(qPrintable(QString::fromLatin1(f.first) + QStringLiteral(", ") + QLatin1String(kMarks[nMark])))
                << Marked(text, nMark) << Marked(text, 0);
    }
}

// Only the UTF-8 copy is written to disk for QSettings; the marked bytes, UTF-16 included, go to
// the library alone.
void TstIniFile::withMarkAsUtf8()
{
    QFETCH(QByteArray, marked);
    QFETCH(QByteArray, utf8);
    const QString strPath = WriteFile(utf8);
    QVERIFY(!strPath.isEmpty());
    const zql::DebugSettings expected = FromQSettings(strPath, nullptr);
    const zql::DebugSettings got = FromIniFile(marked);
    QVERIFY2(Same(got, expected), qPrintable(QStringLiteral("read %1\nQSettings %2").arg(Describe(got), Describe(expected))));
}

// The file Windows users save: a Chinese address, with Notepad's choices.
// Every encoding gives the same values (not only the ones QSettings gives).
void TstIniFile::chineseAddressInEveryEncoding_data()
{
    QTest::addColumn<QByteArray>("ini");
    const QString text = QStringLiteral("[system]\r\nDebug=1\r\nLocalIP=本机10.0.0.7\r\n");
    QTest::newRow("GB2312, no mark") << Gb2312()->fromUnicode(text);
    for (int nMark = 0; nMark < 3; ++nMark)
        QTest::newRow(kMarks[nMark]) << Marked(text, nMark);
}

// The expected values are literals here, so an error shared by the library and QSettings would
// still show.
void TstIniFile::chineseAddressInEveryEncoding()
{
    QFETCH(QByteArray, ini);
    const zql::DebugSettings got = FromIniFile(ini);
    QCOMPARE(got.nDebug, 1);
    QVERIFY(got.bIP);
    // Equality also proves that the CR of the line end was not kept in the value.
    QCOMPARE(got.strIP, QStringLiteral("本机10.0.0.7"));
    // The text has no MergeDebugLog, and the absence must be reported as such instead of as a
    // value.
    QVERIFY(!got.bMerge);
}

QTEST_GUILESS_MAIN(TstIniFile)
#include "tst_inifile.moc"
