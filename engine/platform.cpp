#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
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
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#else
    Q_UNUSED(process);
#endif
}
