// diag.h -- private: the library's diagnostics.
#ifndef ZARNQLOG_DIAG_H
#define ZARNQLOG_DIAG_H

#include <QDebug>
#include <QString>

// Every report is one qDebug message: a label ending in a full-width colon
// followed directly by one value. nospace() keeps a value's trailing blank
// (QDebug would chop it), noquote() keeps quotes off. QT_MESSAGELOGCONTEXT
// (set by the build) keeps file, line and function in release builds.
#define ZQL_DEBUG(label, value) \
    qDebug().nospace().noquote() << (QStringLiteral(label) + (value))

#endif // ZARNQLOG_DIAG_H
