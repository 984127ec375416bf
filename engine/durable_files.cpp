#include "durable_files.h"

#include "platform.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>
#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <cstdio>
#include <sys/prctl.h>
#include <sys/syscall.h>
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

namespace {

// The one byte that the lock covers: far past the end of any video, so that
// on Windows, where a locked range cannot be written by anyone else, ffmpeg
// can still write the whole file while we hold it.
constexpr qint64 lock_offset = qint64(1) << 62;

#ifdef Q_OS_WIN

QString system_error(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = n > 0 ? QString::fromWCharArray(text, int(n)).trimmed()
                            : QStringLiteral("lỗi hệ thống %1").arg(code);
    if (text)
        LocalFree(text);
    return message;
}

std::wstring native(const QString &path)
{
    return native_file_path(path);
}

OVERLAPPED lock_position()
{
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(lock_offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(quint64(lock_offset) >> 32);
    return at;
}

// ERROR_LOCK_VIOLATION: another handle has the byte; a non-blocking
// request on a byte that is being locked right now can also see IO_PENDING.
bool lock_refused(DWORD code)
{
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
}

bool try_lock(HANDLE file)
{
    OVERLAPPED at = lock_position();
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

void unlock(HANDLE file)
{
    OVERLAPPED at = lock_position();
    UnlockFileEx(file, 0, 1, 0, &at);
}

void warn_outside_job(DWORD code)
{
    qWarning("a child runs outside the job that ends it with this program: %s", qPrintable(system_error(code)));
}

// The job that every child made to end with the program runs in. Its one
// handle is never closed: the system closes it when this program ends, for
// whatever reason, and then ends what is in the job.
HANDLE program_job()
{
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (!made)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(made);
            return HANDLE(nullptr);
        }
        return made;
    }();
    return job;
}

#else

QString system_error(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

struct flock lock_request(short type)
{
    struct flock request;
    std::memset(&request, 0, sizeof request);
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = off_t(lock_offset);
    request.l_len = 1;
    request.l_pid = 0; // open-file-description locks want 0 here
    return request;
}

#endif

} // namespace

HeldFile::~HeldFile()
{
    close();
}

#ifdef Q_OS_WIN

namespace {

HeldFile::Outcome open_held(const QString &path, DWORD disposition, void **handle, QString *error)
{
    // Shared for writing so that ffmpeg can write the file we hold, and for
    // deleting so that it can be renamed or removed while held.
    const HANDLE file = CreateFileW(native(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *error = system_error(code);
        if (disposition == CREATE_NEW && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS))
            return HeldFile::Outcome::Exists;
        return HeldFile::Outcome::Failed;
    }
    if (!try_lock(file)) {
        const DWORD code = GetLastError();
        *error = system_error(code);
        CloseHandle(file);
        return lock_refused(code) ? HeldFile::Outcome::Busy : HeldFile::Outcome::Failed;
    }
    *handle = file;
    return HeldFile::Outcome::Held;
}

} // namespace

HeldFile::Outcome HeldFile::open_existing_or_new(const QString &path)
{
    close();
    error_.clear();
    return open_held(path, OPEN_ALWAYS, &handle_, &error_);
}

HeldFile::Outcome HeldFile::create_new(const QString &path)
{
    close();
    error_.clear();
    return open_held(path, CREATE_NEW, &handle_, &error_);
}

bool HeldFile::append(const QByteArray &bytes)
{
    if (!handle_)
        return false;
    LARGE_INTEGER end;
    if (!SetFilePointerEx(handle_, LARGE_INTEGER{}, &end, FILE_END)) {
        error_ = system_error(GetLastError());
        return false;
    }
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<qint64>(left, 1 << 30));
        if (!WriteFile(handle_, data, chunk, &written, nullptr)) {
            error_ = system_error(GetLastError());
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool HeldFile::flush()
{
    if (!handle_)
        return false;
    if (!FlushFileBuffers(handle_)) {
        error_ = system_error(GetLastError());
        return false;
    }
    return true;
}

void HeldFile::close()
{
    if (!handle_)
        return;
    unlock(handle_);
    CloseHandle(handle_);
    handle_ = nullptr;
}

bool HeldFile::is_open() const
{
    return handle_ != nullptr;
}

bool file_is_held(const QString &path)
{
    // Windows has no way to ask about a lock without taking it: it is taken
    // and given back at once. A holder that asks in that moment sees Busy.
    const HANDLE file = CreateFileW(native(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool held = false;
    if (try_lock(file))
        unlock(file);
    else
        held = lock_refused(GetLastError());
    CloseHandle(file);
    return held;
}

bool flush_folder(const QString &folder, QString *error)
{
    Q_UNUSED(folder);
    if (error)
        error->clear();
    return true;
}

RenameOutcome rename_no_replace(const QString &from, const QString &to, QString *error)
{
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return RenameOutcome::Renamed;
    const DWORD code = GetLastError();
    if (error)
        *error = system_error(code);
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? RenameOutcome::Exists
                                                                     : RenameOutcome::Failed;
}

#else

namespace {

HeldFile::Outcome open_held(const QString &path, int flags, int *fd, QString *error)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | flags, 0666);
    if (file < 0) {
        const int code = errno;
        *error = system_error(code);
        return code == EEXIST && (flags & O_EXCL) ? HeldFile::Outcome::Exists : HeldFile::Outcome::Failed;
    }
    struct flock request = lock_request(F_WRLCK);
    if (::fcntl(file, F_OFD_SETLK, &request) != 0) {
        const int code = errno;
        *error = system_error(code);
        ::close(file);
        return code == EAGAIN || code == EACCES ? HeldFile::Outcome::Busy : HeldFile::Outcome::Failed;
    }
    *fd = file;
    return HeldFile::Outcome::Held;
}

} // namespace

HeldFile::Outcome HeldFile::open_existing_or_new(const QString &path)
{
    close();
    error_.clear();
    return open_held(path, O_CREAT, &fd_, &error_);
}

HeldFile::Outcome HeldFile::create_new(const QString &path)
{
    close();
    error_.clear();
    return open_held(path, O_CREAT | O_EXCL, &fd_, &error_);
}

bool HeldFile::append(const QByteArray &bytes)
{
    if (fd_ < 0)
        return false;
    if (::lseek(fd_, 0, SEEK_END) < 0) {
        error_ = system_error(errno);
        return false;
    }
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error_ = system_error(errno);
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool HeldFile::flush()
{
    if (fd_ < 0)
        return false;
    if (::fsync(fd_) != 0) {
        error_ = system_error(errno);
        return false;
    }
    return true;
}

void HeldFile::close()
{
    if (fd_ < 0)
        return;
    // Closing the last descriptor of the description drops its lock.
    ::close(fd_);
    fd_ = -1;
}

bool HeldFile::is_open() const
{
    return fd_ >= 0;
}

bool file_is_held(const QString &path)
{
    // Asked, not taken: a holder that opens the file meanwhile never sees
    // Busy because of us.
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct flock request = lock_request(F_WRLCK);
    const bool held = ::fcntl(file, F_OFD_GETLK, &request) == 0 && request.l_type != F_UNLCK;
    ::close(file);
    return held;
}

bool flush_folder(const QString &folder, QString *error)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (error)
            *error = system_error(errno);
        return false;
    }
    const bool ok = ::fsync(dir) == 0;
    if (!ok && error)
        *error = system_error(errno);
    ::close(dir);
    return ok;
}

namespace {

// For file systems that cannot rename without replacing: a second name that
// link(2) refuses to put over a file, then the first name goes.
RenameOutcome link_and_unlink(const QByteArray &from, const QByteArray &to, QString *error)
{
    if (::link(from.constData(), to.constData()) != 0) {
        const int code = errno;
        if (error)
            *error = system_error(code);
        return code == EEXIST ? RenameOutcome::Exists : RenameOutcome::Failed;
    }
    if (::unlink(from.constData()) != 0) {
        const int code = errno;
        ::unlink(to.constData()); // the same file under its new name: the old one stays
        if (error)
            *error = system_error(code);
        return RenameOutcome::Failed;
    }
    return RenameOutcome::Renamed;
}

} // namespace

RenameOutcome rename_no_replace(const QString &from, const QString &to, QString *error)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
#ifdef Q_OS_LINUX
    if (::syscall(SYS_renameat2, AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return RenameOutcome::Renamed;
    const int code = errno;
    if (code != EINVAL && code != ENOSYS && code != ENOTSUP) {
        if (error)
            *error = system_error(code);
        return code == EEXIST ? RenameOutcome::Exists : RenameOutcome::Failed;
    }
#endif
    return link_and_unlink(source, target, error);
}

#endif

void end_with_this_program(QProcess &process)
{
#ifdef Q_OS_LINUX
    // The signal comes when the thread that started the child ends, not the
    // whole program: a run's thread starts ffmpeg and waits for it, so it
    // outlives the child unless the program dies.
    const pid_t parent = ::getpid();
    const std::function<void()> previous = process.childProcessModifier();
    process.setChildProcessModifier([previous, parent] {
        if (previous)
            previous();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent died before the request was made: nobody sends it now.
        if (::getppid() != parent)
            ::_exit(127);
    });
#elif defined(Q_OS_WIN)
    // The child is put in the job by CreateProcessW itself (a job list in
    // the extended start-up information), so it is in it before its first
    // instruction. The other way, starting it suspended and assigning it
    // afterwards, needs its thread handle, which QProcess keeps to itself
    // and never resumes. Job lists are there from Windows 10 on, which Qt 6
    // needs anyway (and wine 8 has them).
    struct ExtendedStart
    {
        STARTUPINFOEXW info{};
        std::vector<char> list_memory;
        HANDLE job = nullptr;
        bool list_ready = false;
        ~ExtendedStart() { reset(); }
        void reset()
        {
            if (list_ready)
                DeleteProcThreadAttributeList(info.lpAttributeList);
            list_ready = false;
        }
    };
    // Alive as long as the modifier, which QProcess calls right before
    // CreateProcessW and keeps for the next start.
    const auto start = std::make_shared<ExtendedStart>();
    const QProcess::CreateProcessArgumentModifier previous = process.createProcessArgumentsModifier();
    process.setCreateProcessArgumentsModifier([previous, start](QProcess::CreateProcessArguments *args) {
        if (previous)
            previous(args);
        if (!args->startupInfo)
            return; // nothing CreateProcessW could be given
        start->reset();
        start->job = program_job();
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        start->list_memory.assign(size, 0);
        const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(start->list_memory.data());
        if (!start->job || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            warn_outside_job(GetLastError());
            return;
        }
        start->list_ready = true;
        start->info.lpAttributeList = list;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &start->job, sizeof(HANDLE),
                                       nullptr, nullptr)) {
            warn_outside_job(GetLastError());
            start->reset();
            return;
        }
        // Qt's own start-up information (the pipes, STARTF_USESTDHANDLES)
        // goes along unchanged.
        start->info.StartupInfo = *args->startupInfo;
        start->info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        args->startupInfo = &start->info.StartupInfo;
        args->flags |= EXTENDED_STARTUPINFO_PRESENT;
    });
#else
    Q_UNUSED(process);
#endif
}

#ifdef Q_OS_WIN
namespace {

// Whether a failed deletion may succeed in a moment: another program (an
// antivirus scan, the indexer, a thumbnail) has the file open without
// letting it be deleted. A read-only or missing file will not change.
bool in_use_for_now(const QString &path, DWORD code)
{
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED)
        return false;
    const DWORD attributes = GetFileAttributesW(native(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY)
           && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The trash says nothing about why it failed: the file is asked whether it
// could be deleted now, which is what the trash needs as well.
DWORD deletion_refusal(const QString &path)
{
    const HANDLE file = CreateFileW(native(path).c_str(), DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(file);
    return ERROR_SUCCESS;
}

template<typename Attempt, typename Refusal>
bool patiently(const QString &path, std::chrono::milliseconds patience, Attempt attempt, Refusal refusal)
{
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (attempt())
            return true;
        if (!in_use_for_now(path, refusal()) || deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

} // namespace
#endif

bool remove_file_patiently(const QString &path, std::chrono::milliseconds patience)
{
#ifdef Q_OS_WIN
    // DeleteFileW itself, not QFile::remove: its error code is the one that
    // tells a file in use from one that cannot go.
    return patiently(path, patience, [&] { return bool(DeleteFileW(native(path).c_str())); },
                     [] { return GetLastError(); });
#else
    Q_UNUSED(patience);
    return QFile::remove(path);
#endif
}

bool move_to_trash_patiently(const QString &path, QString *in_trash, std::chrono::milliseconds patience)
{
#ifdef Q_OS_WIN
    return patiently(path, patience, [&] { return QFile::moveToTrash(path, in_trash); },
                     [&] { return deletion_refusal(path); });
#else
    Q_UNUSED(patience);
    return QFile::moveToTrash(path, in_trash);
#endif
}
