#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

Platform host_platform()
{
#ifdef Q_OS_WIN
    return Platform::Windows;
#else
    return Platform::Posix;
#endif
}

namespace {

bool ends_with_separator(const QString &folder, Platform platform)
{
    if (folder.endsWith(QLatin1Char('/')))
        return true;
    return platform == Platform::Windows && folder.endsWith(QLatin1Char('\\'));
}

bool is_bare_drive(const QString &folder)
{
    return folder.size() == 2 && folder.at(0).isLetter() && folder.at(0).unicode() < 128
           && folder.at(1) == QLatin1Char(':');
}

} // namespace

QString join_path(const QString &folder, const QString &name, Platform platform)
{
    if (folder.isEmpty() || ends_with_separator(folder, platform))
        return folder + name;
    if (platform == Platform::Windows && is_bare_drive(folder))
        return folder + name;
    const QChar separator = platform == Platform::Windows ? QLatin1Char('\\') : QLatin1Char('/');
    return folder + separator + name;
}

QString text_line_end(Platform platform)
{
    return platform == Platform::Windows ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

QStringList program_search_dirs(Platform platform, const QString &app_dir, const QString &working_dir,
                                const QStringList &system_dirs, const QString &path_variable)
{
    const QChar list_separator = platform == Platform::Windows ? QLatin1Char(';') : QLatin1Char(':');
    QStringList dirs;
    if (platform == Platform::Windows)
        dirs << app_dir << working_dir << system_dirs;
    for (const QString &dir : path_variable.split(list_separator, Qt::SkipEmptyParts))
        dirs << dir;
    return dirs;
}

QString find_program(const QString &name)
{
    const Platform platform = host_platform();
    QStringList system_dirs;
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH];
    if (const UINT n = GetSystemDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH)
        system_dirs << QString::fromWCharArray(buffer, int(n));
    if (const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH)
        system_dirs << QString::fromWCharArray(buffer, int(n));
#endif
    const QString file_name = platform == Platform::Windows ? name + QStringLiteral(".exe") : name;
    const QStringList dirs = program_search_dirs(platform, QCoreApplication::applicationDirPath(),
                                                 QDir::currentPath(), system_dirs,
                                                 qEnvironmentVariable("PATH"));
    for (const QString &dir : dirs) {
        if (dir.isEmpty())
            continue;
        const QFileInfo candidate(QDir(dir).filePath(file_name));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return {};
}

void hide_console_window(QProcess &process)
{
#ifdef Q_OS_WIN
    // QProcess takes one modifier: this one goes on top of any set before
    // (end_with_this_program's), in either order.
    const QProcess::CreateProcessArgumentModifier previous = process.createProcessArgumentsModifier();
    process.setCreateProcessArgumentsModifier([previous](QProcess::CreateProcessArguments *args) {
        if (previous)
            previous(args);
        args->flags |= CREATE_NO_WINDOW;
    });
#else
    Q_UNUSED(process);
#endif
}

FileStamp file_stamp(const QString &path)
{
    FileStamp stamp;
#ifdef Q_OS_WIN
    const HANDLE file = CreateFileW(native_file_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return stamp;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        stamp.ok = true;
        stamp.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        // 100 ns units since 1601; only equality matters here.
        stamp.modified_ns =
            qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) * 100;
        stamp.volume = info.dwVolumeSerialNumber;
        stamp.index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        // The change time is not in BY_HANDLE_FILE_INFORMATION.
        FILE_BASIC_INFO basic;
        if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
            stamp.changed_ns = qint64(basic.ChangeTime.QuadPart) * 100;
        else
            stamp.ok = false;
    }
    CloseHandle(file);
#elif defined(Q_OS_UNIX)
    stamp = file_stamp_at(AT_FDCWD, QFile::encodeName(path).constData());
#endif
    return stamp;
}

#ifdef Q_OS_UNIX
FileStamp file_stamp_at(int folder_descriptor, const char *name)
{
    FileStamp stamp;
    struct stat st;
    if (::fstatat(folder_descriptor, name, &st, 0) != 0)
        return stamp;
    stamp.ok = true;
    stamp.size = st.st_size;
    stamp.modified_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed_ns = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.volume = quint64(st.st_dev);
    stamp.index = quint64(st.st_ino);
    return stamp;
}
#endif

qint64 stamp_clock_now_ns()
{
#ifdef Q_OS_WIN
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return qint64((quint64(now.dwHighDateTime) << 32) | now.dwLowDateTime) * 100;
#else
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
}

bool held_open_for_writing(const QString &path)
{
#ifdef Q_OS_WIN
    // Reading data is what sharing modes govern (attributes alone are not);
    // sharing reading only clashes with any handle open for writing (or
    // deleting, or for itself alone), which counts as held: it stays.
    const HANDLE file = CreateFileW(native_file_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
#else
    Q_UNUSED(path);
    return false;
#endif
}

QString windows_long_path(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString verbatim = QStringLiteral("\\\\?\\");
    if (p.startsWith(verbatim) || p.startsWith(QStringLiteral("\\\\.\\")))
        return path; // already a device or verbatim path: taken as it is
    QString root;
    qsizetype rest = 0;
    if (p.size() >= 3 && p.at(0).isLetter() && p.at(0).unicode() < 128 && p.at(1) == QLatin1Char(':')
        && p.at(2) == QLatin1Char('\\')) {
        root = verbatim + p.left(2);
        rest = 2;
    } else if (p.startsWith(QStringLiteral("\\\\"))) {
        // \\server\share: both are part of the root, never taken off by "..".
        const qsizetype server_end = p.indexOf(QLatin1Char('\\'), 2);
        const qsizetype share_end = server_end < 0 ? -1 : p.indexOf(QLatin1Char('\\'), server_end + 1);
        rest = share_end < 0 ? p.size() : share_end;
        root = verbatim + QStringLiteral("UNC\\") + p.mid(2, rest - 2);
    } else {
        return p;
    }
    QStringList parts;
    for (const QString &part : p.mid(rest).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    return root + QLatin1Char('\\') + parts.join(QLatin1Char('\\'));
}

#ifdef Q_OS_WIN
std::wstring native_file_path(const QString &path)
{
    const QString absolute = QDir::isRelativePath(path) ? QFileInfo(path).absoluteFilePath() : path;
    return windows_long_path(absolute).toStdWString();
}
#endif

NameLimits name_limits(Platform platform)
{
    // Windows counts a path of up to 259 characters unless long paths are
    // enabled, which a user's machine cannot be relied on to have.
    if (platform == Platform::Windows)
        return {255, 259};
    return {255, 0};
}

int name_units(const QString &text, Platform platform)
{
    return platform == Platform::Windows ? int(text.size()) : int(text.toUtf8().size());
}

void keep_freed_memory()
{
#ifdef __GLIBC__
    // Freed blocks are kept up to 1 GiB; blocks below 32 MiB (a few 4K
    // pictures) come from the heap, where they are reused.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Each heap keeps what was freed in it, and glibc gives threads up to
    // eight heaps a core: the run's memory then grew with how its work fell
    // on its threads (a 4 GB folder's run 6-11 MiB more once the parts
    // were read on fewer threads). As many heaps as cores share that.
    mallopt(M_ARENA_MAX, std::max(2, QThread::idealThreadCount()));
#endif
}
