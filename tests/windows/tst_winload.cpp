// The DLL as a Windows host meets it: LoadLibrary, then GetProcAddress by
// plain name and by ordinal, which must give the same function; decorated
// names must not resolve. The functions are called through the pointers
// with the cdecl convention the header declares.
#include <QtTest>

#include <windows.h>

#include "zarnqlog_api.h"

#ifndef ZQL_LIBRARY_PATH
#error "ZQL_LIBRARY_PATH must name the built DLL"
#endif

class TstWinLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void byNameAndOrdinal_data();
    void byNameAndOrdinal();
    void noDecoratedNames_data();
    void noDecoratedNames();
    void noOtherOrdinals();
    void cdeclCalls();

private:
    HMODULE m_hLib = nullptr;
};

void TstWinLoad::initTestCase()
{
    // ZQL_LIBRARY, as for the test host, when the build path needs a drive.
    QString strPath = qEnvironmentVariable("ZQL_LIBRARY");
    if (strPath.isEmpty())
        strPath = QStringLiteral(ZQL_LIBRARY_PATH);
    strPath = QDir::toNativeSeparators(strPath);
    m_hLib = ::LoadLibraryW(reinterpret_cast<const wchar_t *>(strPath.utf16()));
    QVERIFY2(m_hLib, qPrintable(QStringLiteral("LoadLibraryW(%1) failed, error %2")
                                    .arg(strPath).arg(::GetLastError())));
}

void TstWinLoad::cleanupTestCase()
{
    if (m_hLib)
        QVERIFY(::FreeLibrary(m_hLib));
}

void TstWinLoad::byNameAndOrdinal_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("ordinal");
    QTest::newRow("GetDebug") << QByteArray("GetDebug") << 1;
    QTest::newRow("GetLocalIPFromIni") << QByteArray("GetLocalIPFromIni") << 2;
    QTest::newRow("Initial") << QByteArray("Initial") << 3;
    QTest::newRow("InitialEx") << QByteArray("InitialEx") << 4;
    QTest::newRow("WriteFileLog") << QByteArray("WriteFileLog") << 5;
    QTest::newRow("WriteLog") << QByteArray("WriteLog") << 6;
}

void TstWinLoad::byNameAndOrdinal()
{
    QFETCH(QByteArray, name);
    QFETCH(int, ordinal);
    const FARPROC pByName = ::GetProcAddress(m_hLib, name.constData());
    const FARPROC pByOrdinal = ::GetProcAddress(m_hLib, MAKEINTRESOURCEA(ordinal));
    QVERIFY2(pByName, name.constData());
    QVERIFY(pByOrdinal);
    QCOMPARE(reinterpret_cast<quintptr>(pByOrdinal), reinterpret_cast<quintptr>(pByName));
}

// What the compiler would have exported without the .def file (cdecl's
// leading underscore, stdcall's "@bytes").
void TstWinLoad::noDecoratedNames_data()
{
    QTest::addColumn<QByteArray>("name");
    for (const char *p : {"_GetDebug", "_GetLocalIPFromIni", "_Initial", "_InitialEx",
                          "_WriteFileLog", "_WriteLog", "GetDebug@0", "_GetLocalIPFromIni@8",
                          "_Initial@4", "InitialEx@8", "_WriteFileLog@8", "WriteLog@12",
                          "getdebug"})
        QTest::newRow(p) << QByteArray(p);
}

void TstWinLoad::noDecoratedNames()
{
    QFETCH(QByteArray, name);
    QVERIFY(!::GetProcAddress(m_hLib, name.constData()));
}

void TstWinLoad::noOtherOrdinals()
{
    for (int n : {7, 8, 100})
        QVERIFY2(!::GetProcAddress(m_hLib, MAKEINTRESOURCEA(n)), qPrintable(QString::number(n)));
}

// Arguments checked before any state is touched; a callee-cleans (stdcall)
// function called as cdecl would unbalance the stack across these calls.
void TstWinLoad::cdeclCalls()
{
    const auto fn = reinterpret_cast<decltype(&GetLocalIPFromIni)>(::GetProcAddress(m_hLib, MAKEINTRESOURCEA(2)));
    QVERIFY(fn);
    char szBuf[4] = {'a', 'b', 'c', 'd'};
    volatile int nSum = 0;
    for (int i = 0; i < 1000; ++i)
        nSum += fn(szBuf, 0) + fn(nullptr, 16);
    QCOMPARE(int(nSum), 1000 * (-1 + -2));
    QCOMPARE(QByteArray(szBuf, 4), QByteArray("abcd"));
}

QTEST_GUILESS_MAIN(TstWinLoad)
#include "tst_winload.moc"
