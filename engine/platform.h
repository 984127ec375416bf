#pragma once

#include <QString>
#include <QStringList>

#include <string>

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

// What identifies a file's state: its size, its last modification, its last
// change (of bytes or metadata, which no tool can set back as it can the
// modification time) and the file itself (device and inode, or volume serial
// number and file index on Windows), so that a replaced, rewritten or growing
// file is told apart.
struct FileStamp
{
    bool ok = false;
    qint64 size = -1;
    qint64 modified_ns = 0;
    qint64 changed_ns = 0;
    quint64 volume = 0;
    quint64 index = 0;

    bool same_file(const FileStamp &other) const { return ok && other.ok && volume == other.volume && index == other.index; }
    bool operator==(const FileStamp &) const = default;
    // Whether the file is as it was when `earlier` was taken. A stamp that
    // could not be taken, then or now, counts as a change.
    bool unchanged_since(const FileStamp &earlier) const { return ok && earlier.ok && *this == earlier; }
    // The same, but for the change time, which a rename moves on: for a file
    // that the program itself renamed since.
    bool unchanged_but_renamed_since(const FileStamp &earlier) const
    {
        FileStamp now = *this;
        now.changed_ns = earlier.changed_ns;
        return now.unchanged_since(earlier);
    }
};

FileStamp file_stamp(const QString &path);

#ifdef Q_OS_UNIX
// The same stamp of `name` in the folder open as `folder_descriptor`
// (AT_FDCWD: the working directory): what a pass over one folder takes
// without building every path.
FileStamp file_stamp_at(int folder_descriptor, const char *name);
#endif
// The time now, counted as a FileStamp counts its times, so that a stamp
// tells how long ago its file was last modified or changed.
qint64 stamp_clock_now_ns();

// Whether another program holds the file open for writing, where the system
// tells: on Windows, opening it for reading with others' writes shut out
// fails with a sharing violation while a writer has it open. Elsewhere the
// system does not tell: false.
bool held_open_for_writing(const QString &path);

// The form of a Windows path that the wide-character file functions take at
// any length: "\\?\C:\..." or "\\?\UNC\server\share\...", backslashes only,
// no "." or ".." parts (that form takes every character literally). A
// relative path comes back with backslashes and nothing else changed.
QString windows_long_path(const QString &path);

#ifdef Q_OS_WIN
// A path for CreateFileW and the rest: made absolute, in the long form.
std::wstring native_file_path(const QString &path);
#endif

// Longest file name the output folder's file system takes, and longest whole
// path where the platform limits it (Windows without long paths).
struct NameLimits
{
    int max_name_units = 255; // UTF-16 units on Windows, UTF-8 bytes elsewhere
    int max_path_units = 0;   // 0: no limit worth counting
};

NameLimits name_limits(Platform platform = host_platform());

// The length of a name or path in the units the platform counts.
int name_units(const QString &text, Platform platform = host_platform());

// Keeps the memory the program frees for its next use, where the C library
// would hand it back to the system at once (glibc): every merge opens
// decoders whose large tables are then faulted in again, page by page, at a
// cost beyond that of decoding. Nothing elsewhere.
void keep_freed_memory();
