#include "group_merge.h"

#include "names.h"
#include "merge_check.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

#include <vector>

namespace {

using namespace std::chrono_literals;

// Copies of the result's name tried before giving up: far more than any
// folder holds of one group's name.
constexpr int kMaxCopyNumber = 9999;

// Takes the first free name for the result by creating it empty, so that
// ffmpeg's "-y" only ever replaces a file this merge made. Empty when no
// name could be taken.
QString reserve_output(const QStringList &files, const QString &output_dir, QString *error)
{
    const QString absolute_dir = QFileInfo(output_dir).absoluteFilePath();
    for (int copy = 1; copy <= kMaxCopyNumber; ++copy) {
        const QString path = join_path(output_dir, output_name(files, absolute_dir, copy));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (!QFileInfo::exists(path)) {
            *error = QStringLiteral("không tạo được tệp kết quả \"%1\" (%2)").arg(path, file.errorString());
            return {};
        }
    }
    *error = QStringLiteral("không còn tên trống cho tệp kết quả");
    return {};
}

// Holds the list file for one merge. Another copy of the program in the
// same working directory waits here until its merge is verified; a lock left
// by a copy that died is taken over.
class ListLock
{
public:
    ListLock() : lock_(kListLockPath)
    {
        // Only a dead owner makes the lock stale: merges may take hours.
        lock_.setStaleLockTime(0);
    }

    enum class Outcome { Locked, Stopped, Failed };

    Outcome acquire(const MergeContext &context)
    {
        if (lock_.tryLock(0))
            return Outcome::Locked;
        bool told = false;
        for (;;) {
            if (lock_.error() != QLockFile::LockFailedError)
                return Outcome::Failed;
            if (context.control && context.control->stop_requested())
                return Outcome::Stopped;
            if (!told && context.log) {
                context.log(QStringLiteral("⏳ Đang chờ một cửa sổ Velkaro khác ghép xong..."));
                told = true;
            }
            if (lock_.tryLock(200))
                return Outcome::Locked;
        }
    }

private:
    QLockFile lock_;
};

bool write_list(const QStringList &files, const QString &input_dir)
{
    // Read back at once by a child on this machine: no need to force it to disk.
    QFile list(kListPath);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = concat_list_text(files, input_dir);
    const bool written = list.write(text) == text.size() && list.flush();
    list.close();
    return written && list.error() == QFileDevice::NoError;
}

} // namespace

bool fits_list_file(const QString &name)
{
    // A line break would end the list's line and start another one.
    return !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r'));
}

QByteArray concat_list_text(const QStringList &files, const QString &input_dir, Platform platform)
{
    QString text;
    for (const QString &name : files) {
        QString path = join_path(input_dir, name, platform);
        path.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        text += QStringLiteral("file '") + path + QLatin1Char('\'') + text_line_end(platform);
    }
    return text.toUtf8();
}

QStringList merge_command(const QString &output_path)
{
    return {QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"),
            QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"), kListPath,
            QStringLiteral("-c"), QStringLiteral("copy"), output_path};
}

MergeResult merge_group(const QStringList &files, const QString &input_dir, const QString &output_dir,
                        const MergeContext &context)
{
    MergeResult result;
    for (const QString &name : files) {
        if (!fits_list_file(name)) {
            result.reason = QStringLiteral("tên tệp chứa ký tự xuống dòng");
            return result;
        }
    }

    std::vector<ClipProbe> probes = context.probes;
    if (probes.size() != size_t(files.size())) {
        probes.clear();
        for (const QString &name : files)
            probes.push_back(probe_clip(join_path(input_dir, name)));
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        const ClipProbe &probe = probes[size_t(i)];
        if (clip_skip_reason(files[i], probe) != SkipReason::None || !clips_compatible(probe, probes.front())) {
            result.reason = QStringLiteral("các video không cùng định dạng");
            return result;
        }
        // Its first pictures may refer to the part before it.
        if (i > 0 && probe.must_start_group) {
            result.reason = QStringLiteral("video \"%1\" chỉ ghép được ở đầu nhóm").arg(files[i]);
            return result;
        }
    }

    ListLock lock;
    switch (lock.acquire(context)) {
    case ListLock::Outcome::Locked:
        break;
    case ListLock::Outcome::Stopped:
        result.status = MergeResult::Status::Stopped;
        return result;
    case ListLock::Outcome::Failed:
        result.status = MergeResult::Status::Fatal;
        result.reason = QStringLiteral("không tạo được tệp khóa \"%1\"").arg(kListLockPath);
        return result;
    }

    QString error;
    result.output_path = reserve_output(files, output_dir, &error);
    if (result.output_path.isEmpty()) {
        result.reason = error;
        return result;
    }
    const auto fail = [&](MergeResult::Status status, const QString &reason) {
        // The file at output_path is this merge's own: never leave it behind.
        QFile::remove(result.output_path);
        result.status = status;
        result.reason = reason;
        return result;
    };

    if (!write_list(files, input_dir))
        return fail(MergeResult::Status::Fatal, QStringLiteral("không ghi được tệp danh sách \"%1\"").arg(kListPath));

    // Made before the process: it gives this thread the event dispatcher
    // that the process's notifiers need to tell when ffmpeg has ended.
    QEventLoop waiting;
    const QStringList cmd = merge_command(result.output_path);
    QProcess tool;
    tool.setProgram(cmd.front());
    tool.setArguments(cmd.mid(1));
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    hide_console_window(tool);
    tool.start();
    if (!tool.waitForStarted(-1))
        return fail(MergeResult::Status::Fatal, QStringLiteral("không chạy được ffmpeg (%1)").arg(tool.errorString()));

    // A stop ends ffmpeg at once. The kill runs on this thread, where the
    // process lives, from the event loop below.
    QObject::connect(&tool, &QProcess::finished, &waiting, &QEventLoop::quit);
    RunControl own_control;
    RunControl &control = context.control ? *context.control : own_control;
    control.set_stop_child([&tool] { QMetaObject::invokeMethod(&tool, [&tool] { tool.kill(); }, Qt::QueuedConnection); });
    struct ChildGone
    {
        RunControl &control;
        ~ChildGone() { control.set_stop_child({}); }
    } child_gone{control};

    // The sources are read while ffmpeg works on them.
    std::vector<MediaDigest> parts;
    for (const QString &name : files) {
        if (control.stop_requested())
            break;
        parts.push_back(digest_media(join_path(input_dir, name), &control));
    }
    if (tool.state() != QProcess::NotRunning)
        waiting.exec();

    if (control.stop_requested()) {
        tool.kill();
        tool.waitForFinished(-1);
        return fail(MergeResult::Status::Stopped, QStringLiteral("đã dừng theo yêu cầu"));
    }
    if (tool.exitStatus() != QProcess::NormalExit)
        return fail(MergeResult::Status::Failed, QStringLiteral("ffmpeg bị dừng đột ngột"));
    if (tool.exitCode() != 0)
        return fail(MergeResult::Status::Failed, QStringLiteral("ffmpeg thoát với mã %1").arg(tool.exitCode()));
    if (!QFileInfo(result.output_path).isFile() || QFileInfo(result.output_path).size() == 0)
        return fail(MergeResult::Status::Failed, QStringLiteral("không tìm thấy tệp kết quả"));
    QStringList part_paths;
    for (const QString &name : files)
        part_paths << join_path(input_dir, name);
    const QString problem = check_merged(result.output_path, part_paths, parts, probes, &control);
    if (control.stop_requested())
        return fail(MergeResult::Status::Stopped, QStringLiteral("đã dừng theo yêu cầu"));
    if (!problem.isEmpty())
        return fail(MergeResult::Status::Failed, problem);

    result.status = MergeResult::Status::Merged;
    return result;
}
