#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// The few places where Windows and the rest differ. The pure helpers take the
// platform as a parameter so that both forms can be tested on any host.
enum class Platform { Windows, Posix };

Platform host_platform();

// Joins a folder and a name with the platform's separator, leaving it out when
// the folder already ends with one or (on Windows) is a bare drive such as "C:".
QString join_path(const QString &folder, const QString &name, Platform platform = host_platform());

// The line end of the platform's text files.
QString text_line_end(Platform platform = host_platform());

// Folders searched for a program named without a path, in the order the
// platform searches them. On Windows: the program's own folder, the working
// directory, the system folders, then PATH; elsewhere PATH alone.
QStringList program_search_dirs(Platform platform, const QString &app_dir, const QString &working_dir,
                                const QStringList &system_dirs, const QString &path_variable);

// Finds the merge tool the way the child process will be started; empty when
// it is nowhere to be found.
QString find_program(const QString &name);

// Child processes are started without a console window on Windows.
void hide_console_window(QProcess &process);
