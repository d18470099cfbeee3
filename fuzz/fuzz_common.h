// fuzz_common.h -- what both fuzz targets share: the application folder,
// a quiet message handler that still checks the message form, and checks
// that abort with a reason.
#ifndef ZQL_FUZZ_COMMON_H
#define ZQL_FUZZ_COMMON_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>

#define ZQL_CHECK(cond)                                                                   \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// The folder of the running executable: the library's application folder.
inline QString FuzzAppDir()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

// The library's own messages are "label：value"; anything else from it is
// a fault. Qt's own warnings pass.
inline void FuzzMessages(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type == QtDebugMsg && ctx.file && QByteArray(ctx.file).contains("ZarnQLog")
        && !msg.contains(QChar(0xFF1A)) && msg != QStringLiteral("读取文件Debug.ini失败！")
        && !msg.endsWith(QStringLiteral("/Debug.ini"))) {
        std::fprintf(stderr, "malformed message: %s\n", msg.toUtf8().constData());
        std::abort();
    }
}

// Refuses to run where it could write into a source or build tree.
inline void FuzzRequireScratchFolder()
{
    if (!QFileInfo::exists(FuzzAppDir() + QStringLiteral("/.zql-fuzz-scratch"))) {
        std::fprintf(stderr, "run from a scratch copy (scripts/test-fuzz makes one): "
                             "the folder needs a .zql-fuzz-scratch file\n");
        std::exit(2);
    }
}

#endif // ZQL_FUZZ_COMMON_H
