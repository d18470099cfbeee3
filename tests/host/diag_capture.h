// diag_capture.h -- test hosts: the library's diagnostics where they cannot
// reach the host's Qt message handler. The self-contained Windows DLL
// carries a QtCore of its own, so its messages go to OutputDebugStringW and
// to the file named by ZARNQLOG_DEBUG_FILE; a host sets that variable before
// it loads the library and takes the file's new lines after each call. Each
// line has the form "D<TAB>file<TAB>line<TAB>function<TAB>message" (message
// escaped: \\ \n \r). Where the library shares the host's QtCore the file
// stays empty and the messages reach the handler as usual.
#ifndef ZQL_DIAG_CAPTURE_H
#define ZQL_DIAG_CAPTURE_H

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>

class DiagCapture
{
public:
    // Before the library is loaded.
    void start()
    {
        m_strPath = QDir::tempPath() + QStringLiteral("/zql-diag-%1.txt").arg(QCoreApplication::applicationPid());
        QFile::remove(m_strPath);
        qputenv("ZARNQLOG_DEBUG_FILE", QDir::toNativeSeparators(m_strPath).toLocal8Bit());
    }
    ~DiagCapture()
    {
        if (!m_strPath.isEmpty())
            QFile::remove(m_strPath);
    }

    // The whole lines written since the last call, without their line feed.
    QList<QByteArray> take()
    {
        QList<QByteArray> out;
        QFile f(m_strPath);
        if (m_strPath.isEmpty() || !f.open(QIODevice::ReadOnly) || !f.seek(m_nRead))
            return out;
        QByteArray data = f.readAll();
        const int nEnd = data.lastIndexOf('\n') + 1;
        data.truncate(nEnd);
        m_nRead += nEnd;
        out = data.split('\n');
        out.removeLast(); // after the last line feed
        return out;
    }

    // The message of a line, unescaped; empty when the line has no message.
    static QString message(const QByteArray &line)
    {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() < 5)
            return QString();
        const QByteArray esc = line.mid(f[0].size() + f[1].size() + f[2].size() + f[3].size() + 4);
        QByteArray out;
        for (int i = 0; i < esc.size(); ++i) {
            if (esc[i] == '\\' && i + 1 < esc.size()) {
                const char c = esc[++i];
                out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
            } else {
                out += esc[i];
            }
        }
        return QString::fromUtf8(out);
    }

private:
    QString m_strPath;
    qint64 m_nRead = 0;
};

#endif // ZQL_DIAG_CAPTURE_H
