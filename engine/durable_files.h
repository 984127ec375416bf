#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

class QProcess;

// The file operations a run needs to survive a crash or a power cut: files
// held open under an operating-system lock (which the system drops when the
// holder ends, however it ends), flushes to the disk, and renames that never
// replace a file.

// An open file under an exclusive operating-system lock: on POSIX an
// open-file-description lock (fcntl F_OFD_SETLK), on Windows LockFileEx on
// one byte far past any data, so that another program may still write the
// file (Windows locks are mandatory). Two holders exclude each other, also
// within one process; nothing is written to take or hold the lock, and a
// lock whose holder died is free at once, on any host that honours
// byte-range locks (network shares among them).
class HeldFile
{
public:
    enum class Outcome {
        Held,   // open and locked
        Busy,   // another holder has it
        Exists, // create_new only: a file of that name is there
        Failed, // the system refused; error() says why
    };

    HeldFile() = default;
    ~HeldFile(); // unlocks and closes
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // Opens the file for writing, creating it when missing (never emptying
    // it), and locks it without waiting.
    Outcome open_existing_or_new(const QString &path);
    // Creates the file, never opening one that is there already, and locks it.
    Outcome create_new(const QString &path);

    // Writes at the end of the file; false on any failure.
    bool append(const QByteArray &bytes);
    // Forces the file's data to the disk (fsync, FlushFileBuffers): also what
    // another program wrote into it through a handle of its own.
    bool flush();
    // Unlocks and closes; the file stays.
    void close();

    bool is_open() const;
    // The system's reason for the last failure, as it words it.
    QString error() const { return error_; }

private:
#ifdef Q_OS_WIN
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    QString error_;
};

// Whether a living HeldFile, in this process or another, holds the file.
// False for a file nobody holds, such as one a dead run left behind; also
// false when the file cannot be opened at all.
bool file_is_held(const QString &path);

// Makes the names created, renamed or removed in a folder durable (fsync of
// the folder on POSIX). Windows file systems journal a name with its file:
// there it does nothing and succeeds.
bool flush_folder(const QString &folder, QString *error = nullptr);

enum class RenameOutcome { Renamed, Exists, Failed };

// Renames a file without ever replacing one at `to` (renameat2 with
// RENAME_NOREPLACE, or a hard link and an unlink where the file system lacks
// it; MoveFileExW without MOVEFILE_REPLACE_EXISTING on Windows).
RenameOutcome rename_no_replace(const QString &from, const QString &to, QString *error = nullptr);

// Makes a child process end with this program however it ends (a crash, a
// kill): on Linux the child asks for SIGKILL when its parent dies
// (PR_SET_PDEATHSIG); on Windows it runs in a job object that kills its
// processes when the job's last handle, held by this program, closes, and it
// is in the job before it runs. Call before start().
void end_with_this_program(QProcess &process);

// Deletes a file. On Windows a file that another program has open for a
// moment (an antivirus scan, the indexer, a thumbnail) is tried again for up
// to `patience` before the deletion counts as failed.
bool remove_file_patiently(const QString &path,
                           std::chrono::milliseconds patience = std::chrono::milliseconds(2000));

// Moves a file to the platform's trash (QFile::moveToTrash, which says where
// it went in `in_trash`), on Windows trying again as remove_file_patiently
// does while another program has the file open.
bool move_to_trash_patiently(const QString &path, QString *in_trash,
                             std::chrono::milliseconds patience = std::chrono::milliseconds(2000));
