// A Qt C++ host that loads the library at run time.
//
// The library fixes its log root the moment it is loaded, from the Qt
// application object if there is one: so create QCoreApplication first and
// load the library after it. The log tree is then
// QCoreApplication::applicationDirPath() + "/Log/".
//
//   zql_example_qt [LIBRARY]   (default: libZarnQLog.so.1 from the loader's path)
#include <zarnqlog_api.h>

#include <QCoreApplication>
#include <QLibrary>
#include <QTextStream>

typedef int (*FnInitialEx)(const char *, int);
typedef int (*FnWriteLog)(const char *, int, const char *);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // before the library is loaded
    QTextStream out(stdout);

    const QStringList args = app.arguments();
    QLibrary lib;
    if (args.size() > 1)
        lib.setFileName(args.at(1));
    else
        lib.setFileNameAndVersion(QStringLiteral("ZarnQLog"), 1);
    if (!lib.load()) {
        out << "cannot load " << lib.fileName() << ": " << lib.errorString() << "\n";
        return 2;
    }
    auto pInitialEx = reinterpret_cast<FnInitialEx>(lib.resolve("InitialEx"));
    auto pWriteLog = reinterpret_cast<FnWriteLog>(lib.resolve("WriteLog"));
    if (!pInitialEx || !pWriteLog) {
        out << "a function is missing in " << lib.fileName() << "\n";
        return 2;
    }

    // Texts cross the interface as UTF-8.
    pInitialEx("QtHost", 0);
    int nRc = pWriteLog("QtHost", ZQL_LOG_OPERATOR, "operator pressed Start");
    nRc &= pWriteLog("QtHost", ZQL_LOG_KEYDOWN, QStringLiteral("按键 F5").toUtf8().constData());

    out << "log tree: " << app.applicationDirPath() << "/Log/" << "\n";
    // The library stays loaded until the process ends; its files are closed
    // when it is unloaded.
    return nRc ? 0 : 1;
}
