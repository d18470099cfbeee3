// platform_win.cpp -- the platform layer on Windows.
#include "platform.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <io.h>

namespace zql {

// Wraps Win32 file calls and QFile for finding the executable's folder, checking a file's size and
// identity, renaming and appending. StatOpenFile and IsSameFile query the system handle beneath an
// open QFile. DirectFile owns one heap-allocated QFile between Open and Close, and its appends go
// through AppendAll, which reports success only for a complete write.
QString ExecutableDir()
{
    wchar_t szPath[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameW(nullptr, szPath, DWORD(sizeof(szPath) / sizeof(szPath[0])));
    // A count equal to the buffer's 1040 characters means the path was cut short, so it is
    // rejected like a failure.
    if (n == 0 || n >= sizeof(szPath) / sizeof(szPath[0]))
        return QString();
    // Qt's form of a path: "/" separators.
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(szPath, int(n)))).absolutePath();
}

static HANDLE OsHandle(QFile &file)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
}

bool StatOpenFile(QFile &file, OpenFileState &state)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(OsHandle(file), &info))
        return false;
    // Widened before the shift: high 1 and low 5 give 4294967301.
    state.nSize = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    state.bUnlinked = info.nNumberOfLinks == 0;
    return true;
}

// An unreadable open handle counts as the same file; a path that cannot be opened counts as a
// different one.
bool IsSameFile(QFile &file, const QString &strPath)
{
    BY_HANDLE_FILE_INFORMATION infoOpen, infoPath;
    if (!::GetFileInformationByHandle(OsHandle(file), &infoOpen))
        return true;
    // Access 0 asks for attributes only, and full sharing lets other handles keep reading, writing
    // or deleting.
    HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(strPath).utf16()),
                             0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BOOL ok = ::GetFileInformationByHandle(h, &infoPath);
    ::CloseHandle(h);
    if (!ok)
        return false;
    return infoOpen.dwVolumeSerialNumber == infoPath.dwVolumeSerialNumber
        && infoOpen.nFileIndexHigh == infoPath.nFileIndexHigh
        && infoOpen.nFileIndexLow == infoPath.nFileIndexLow;
}

RenameResult RenameNoReplace(const QString &strFrom, const QString &strTo)
{
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces strTo.
    if (::MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(strFrom).utf16()),
                      reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(strTo).utf16()), 0))
        return RenameDone;
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) // a missing folder is ERROR_PATH_NOT_FOUND
        return RenameSourceGone;
    return (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) ? RenameTargetExists : RenameRefused;
}

bool AppendAll(QFile &file, const QByteArray &data)
{
    // The file is open unbuffered in append mode: QFile writes straight to
    // the system, at the end of the file.
    const qint64 nBefore = file.size();
    const qint64 n = file.write(data);
    if (n == data.size())
        return true;
    // Takes back a partial write: 40 of 100 bytes after 1000 leave 1040, cut to 1000. Any other
    // size means someone else changed the file, so it is left alone.
    if (n > 0 && file.size() == nBefore + n)
        file.resize(nBefore);
    return false;
}

DirectFile::~DirectFile()
{
    Close();
}

bool DirectFile::Open(const QString &strPath, bool bTruncate)
{
    Close();
    m_pFile = new QFile(strPath);
    // In Qt, WriteOnly without Append or ReadWrite truncates; the other mode keeps existing
    // content.
    if (!m_pFile->open(bTruncate ? (QIODevice::WriteOnly | QIODevice::Unbuffered)
                                 : (QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))) {
        Close();
        return false;
    }
    m_nSize = m_pFile->size();
    return true;
}

bool DirectFile::Append(const QByteArray &data)
{
    return m_pFile && AppendAll(*m_pFile, data);
}

void DirectFile::Close()
{
    // Deleting null is harmless, so repeated calls are fine; the null afterwards makes Append
    // return false.
    delete m_pFile; // closes it
    m_pFile = nullptr;
}

} // namespace zql
