#include "group_merge.h"

#include "names.h"
#include "run_outcome.h"
#include "merge_check.h"

#include "durable_files.h"
#include "result_dates.h"
#include "side_by_side.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Copies of the result's name tried before giving up: far more than any
// folder holds of one group's name.
constexpr int kMaxCopyNumber = 9999;

QString absolute_native(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Holds the list file for one merge. Another copy of the program in the
// same working directory waits here until its merge is verified; the
// system frees the lock of a copy that died.
class ListLock
{
public:
    enum class Outcome { Locked, Stopped, Failed };

    // `waited`: how long another copy held the list file.
    Outcome acquire(const MergeContext &context, std::chrono::milliseconds *waited)
    {
        const auto began = std::chrono::steady_clock::now();
        const auto note_wait = [&] {
            *waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        };
        bool told = false;
        const auto end_wait = qScopeGuard([&] {
            if (told && context.waiting_for_other)
                context.waiting_for_other(false);
        });
        for (;;) {
            switch (file_.open_existing_or_new(kListLockPath)) {
            case HeldFile::Outcome::Held:
                note_wait();
                return Outcome::Locked;
            case HeldFile::Outcome::Busy:
                break;
            default:
                return Outcome::Failed;
            }
            if (!told) {
                told = true;
                if (context.log)
                    context.log(QStringLiteral("⏳ Đang chờ một cửa sổ Velkaro khác ghép xong..."));
                if (context.waiting_for_other)
                    context.waiting_for_other(true);
            }
            if (!context.control)
                std::this_thread::sleep_for(200ms);
            else if (context.control->sleep_unless_stopped(200ms))
                return Outcome::Stopped;
        }
    }

    QString error() const { return file_.error(); }

private:
    HeldFile file_;
};

QString output_folder_failure(const QString &output_dir, const QString &why)
{
    return output_folder_problem(output_dir, {.write_error = why}).text;
}

// Gives the verified result the first free final name, never replacing a
// file. Empty when no name could be taken.
QString publish(const QString &unfinished, const QStringList &files, const QString &output_dir, QString *error)
{
    const QString absolute_dir = QFileInfo(output_dir).absoluteFilePath();
    for (int copy = 1; copy <= kMaxCopyNumber; ++copy) {
        const QString path = join_path(output_dir, output_name(files, absolute_dir, copy));
        QString why;
        switch (rename_no_replace(unfinished, path, &why)) {
        case RenameOutcome::Renamed:
            return path;
        case RenameOutcome::Exists:
            continue;
        case RenameOutcome::Failed:
            *error = output_folder_failure(output_dir, why);
            return {};
        }
    }
    *error = QStringLiteral("không còn tên trống cho tệp kết quả");
    return {};
}

bool write_list(const QStringList &paths)
{
    // Read back at once by a child on this machine: no need to force it to disk.
    QFile list(list_path);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = concat_list_text(paths);
    const bool written = list.write(text) == text.size() && list.flush();
    list.close();
    return written && list.error() == QFileDevice::NoError;
}

MergeResult failed(MergeResult &result, MergeResult::Status status, MergeFailure failure,
                   const QStringList &details = {})
{
    result.status = status;
    result.failure = failure;
    result.reason = failure_text(failure, details);
    return result;
}

} // namespace

bool create_unfinished(const QString &output_dir, HeldFile &file, QString *path, QString *error)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        *path = join_path(output_dir, unfinished_result_name());
        switch (file.create_new(*path)) {
        case HeldFile::Outcome::Held:
            return true;
        case HeldFile::Outcome::Exists:
        case HeldFile::Outcome::Busy:
            continue;
        case HeldFile::Outcome::Failed:
            *error = output_folder_failure(output_dir, file.error());
            return false;
        }
    }
    *error = output_folder_failure(output_dir, QStringLiteral("không tạo được tên tạm"));
    return false;
}

QByteArray concat_list_text(const QStringList &files, const QString &input_dir, Platform platform)
{
    QStringList paths;
    for (const QString &name : files)
        paths << join_path(input_dir, name, platform);
    return concat_list_text(paths, platform);
}

QByteArray concat_list_text(const QStringList &paths, Platform platform)
{
    QString text;
    for (QString path : paths) {
        path.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        text += QStringLiteral("file '") + path + QLatin1Char('\'') + text_line_end(platform);
    }
    return text.toUtf8();
}

QStringList merge_command(const QString &output_path)
{
    return {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"),
            QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"), list_path,
            QStringLiteral("-c"), QStringLiteral("copy"), output_path};
}

MergeResult merge_group(const QStringList &files, const QString &input_dir, const QString &output_dir,
                        const MergeContext &context)
{
    MergeResult result;
    for (const QString &name : files) {
        if (!fits_list_file(name)) {
            return failed(result, MergeResult::Status::Failed, MergeFailure::NameWithLineBreak);
        }
    }

    QStringList paths = context.part_paths;
    if (paths.size() != files.size()) {
        paths.clear();
        for (const QString &name : files)
            paths << join_path(input_dir, name);
    }
    std::vector<ClipProbe> probes = context.probes;
    if (probes.size() != size_t(files.size())) {
        probes.clear();
        for (const QString &path : std::as_const(paths))
            probes.push_back(probe_clip(path));
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        const ClipProbe &probe = probes[size_t(i)];
        if (clip_skip_reason(files[i], probe) != SkipReason::None || !clips_compatible(probe, probes.front())) {
            result.failed_part = int(i);
            return failed(result, MergeResult::Status::Failed, MergeFailure::ClipsNotAlike);
        }
    }

    ListLock lock;
    switch (lock.acquire(context, &result.waited)) {
    case ListLock::Outcome::Locked:
        break;
    case ListLock::Outcome::Stopped:
        return failed(result, MergeResult::Status::Stopped, MergeFailure::Stopped);
    case ListLock::Outcome::Failed:
        return failed(result, MergeResult::Status::Fatal, MergeFailure::LockNotCreated,
                      {absolute_native(kListLockPath), lock.error()});
    }

    HeldFile unfinished;
    QString unfinished_path;
    QString error;
    if (!create_unfinished(output_dir, unfinished, &unfinished_path, &error)) {
        // Every later group would fail the same way.
        return failed(result, MergeResult::Status::Fatal, MergeFailure::OutputNotWritable, {error});
    }
    const auto fail = [&](MergeResult::Status status, MergeFailure failure, const QStringList &details = {}) {
        // The unfinished file is this merge's own: never leave it behind.
        unfinished.close();
        QFile::remove(unfinished_path);
        return failed(result, status, failure, details);
    };
    const auto step = [&](FileStep done, const QString &path) {
        if (context.file_step)
            context.file_step(done, path);
    };

    if (!write_list(paths))
        return fail(MergeResult::Status::Fatal, MergeFailure::ListNotWritten, {absolute_native(list_path)});

    // Made before the process: it gives this thread the event dispatcher
    // that the process's notifiers need to tell when ffmpeg has ended.
    QEventLoop waiting;
    const QStringList cmd = merge_command(unfinished_path);
    QProcess tool;
    tool.setProgram(cmd.front());
    tool.setArguments(cmd.mid(1));
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    hide_console_window(tool);
    end_with_this_program(tool);

    // A stop ends ffmpeg at once, also one that is still starting. The kill
    // runs on this thread, where the process lives, from the event loop below.
    QObject::connect(&tool, &QProcess::finished, &waiting, &QEventLoop::quit);
    RunControl own_control;
    RunControl &control = context.control ? *context.control : own_control;
    control.set_stop_child([&tool] { QMetaObject::invokeMethod(&tool, [&tool] { tool.kill(); }, Qt::QueuedConnection); });
    struct ChildGone
    {
        RunControl &control;
        ~ChildGone() { control.set_stop_child({}); }
    } child_gone{control};

    tool.start();
    if (!tool.waitForStarted(-1))
        return fail(MergeResult::Status::Fatal, MergeFailure::ToolNotStarted, {tool.errorString()});
    if (control.stop_requested())
        tool.kill();

    // The sources are read while ffmpeg works on them, side by side:
    // decoding their ends takes longer than copying them. Meanwhile one
    // core is left to ffmpeg, which copies on one thread: on two cores,
    // five readers beside it left it a third of a core while they ran.
    // The parts still unread when it has ended are read on every core.
    std::vector<std::function<PartReading()>> readings;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const PartEnds ends{.head = i > 0, .tail = i + 1 < files.size()};
        readings.push_back([path = paths[i], ends, &control] { return read_part(path, ends, &control); });
    }
    const int cores = std::max(1, QThread::idealThreadCount());
    TaskLanes<PartReading> reading(std::move(readings));
    reading.add_lanes(std::max(1, cores - 1));
    if (tool.state() != QProcess::NotRunning)
        waiting.exec();
    reading.add_lanes(cores);
    std::vector<PartReading> parts = reading.results();

    if (control.stop_requested()) {
        tool.kill();
        tool.waitForFinished(-1);
        return fail(MergeResult::Status::Stopped, MergeFailure::Stopped);
    }
    if (tool.exitStatus() != QProcess::NormalExit)
        return fail(MergeResult::Status::Failed, MergeFailure::ToolCrashed);
    if (tool.exitCode() != 0)
        return fail(MergeResult::Status::Failed, MergeFailure::ToolExitCode, {QString::number(tool.exitCode())});
    if (!QFileInfo(unfinished_path).isFile() || QFileInfo(unfinished_path).size() == 0)
        return fail(MergeResult::Status::Failed, MergeFailure::NoResult);
    // The parts' dates, kept in the result: the creation time inside it
    // before the check reads it, the modification time after the last write.
    QStringList sources;
    for (const QString &name : files)
        sources << join_path(input_dir, name);
    const auto dates_not_kept = [&](const QString &error) {
        if (!error.isEmpty() && context.log)
            context.log(QStringLiteral("⚠️ Không giữ được ngày của video gốc cho tệp kết quả: ") + error);
    };
    dates_not_kept(keep_creation_time(unfinished_path, sources));
    // Most of the flush that the sources wait for is the disk's: begun now,
    // it runs beside the check, and the flush after the check finds little
    // left. It has ended before the check's verdict is acted on.
    LastingResult<bool> flushing = run_on_lasting_thread([&unfinished] { return unfinished.flush(); });
    int failed_part = -1;
    const MergeFailure problem = check_merged(unfinished_path, std::move(parts), probes, &control, &failed_part);
    flushing.get();
    if (control.stop_requested())
        return fail(MergeResult::Status::Stopped, MergeFailure::Stopped);
    if (problem != MergeFailure::None) {
        result.failed_part = failed_part;
        return fail(MergeResult::Status::Failed, problem);
    }

    dates_not_kept(keep_modification_time(unfinished_path, sources));

    // On the disk before anything of the sources goes: a power cut must not
    // leave deleted sources and a result still in the cache.
    if (!unfinished.flush())
        return fail(MergeResult::Status::Failed, MergeFailure::ResultNotFlushed, {unfinished.error()});
    step(FileStep::ResultFlushed, unfinished_path);
    if (!flush_folder(output_dir, &error))
        return fail(MergeResult::Status::Failed, MergeFailure::OutputFolderNotFlushed, {error});
    step(FileStep::OutputFolderFlushed, output_dir);
    if (context.before_publishing) {
        if (const QString refused = context.before_publishing(unfinished_path); !refused.isEmpty())
            return fail(MergeResult::Status::Failed, MergeFailure::NotNoted, {refused});
    }
    result.output_path = publish(unfinished_path, files, output_dir, &error);
    if (result.output_path.isEmpty())
        return fail(MergeResult::Status::Failed, MergeFailure::NotPublished, {error});
    step(FileStep::ResultPublished, result.output_path);
    // The new name must be on the disk too before a source goes.
    if (!flush_folder(output_dir, &error)) {
        QFile::remove(result.output_path);
        return fail(MergeResult::Status::Failed, MergeFailure::OutputFolderNotFlushed, {error});
    }
    step(FileStep::OutputFolderFlushed, output_dir);
    result.status = MergeResult::Status::Merged;
    return result;
}

QString working_directory_problem()
{
    for (const QString &path : {list_path, kListLockPath}) {
        // Opened for appending: neither the list nor the lock of a merge
        // that another window has under way is touched.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return QStringLiteral("không ghi được tệp \"%1\" (%2). Hãy mở Velkaro từ một thư mục mà bạn có quyền ghi, "
                                  "chẳng hạn thư mục đã giải nén Velkaro vào.")
                .arg(absolute_native(path), file.errorString());
    }
    return {};
}
