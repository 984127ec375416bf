#include "group_merge.h"

#include "names.h"

#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <cmath>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef Q_OS_WIN
#include <QDir>
#include <windows.h>
#endif

namespace {

// Containers that keep no packet count are checked by duration instead:
// measured gaps stay below one audio frame per clip, so this is generous.
double duration_tolerance(size_t clips)
{
    return 0.1 + 0.05 * double(clips);
}

std::vector<int> merged_stream_indexes(const ClipProbe &clip, StreamKind kind)
{
    std::vector<int> indexes;
    for (int i = 0; i < int(clip.streams.size()); ++i) {
        if (clip.streams[i].kind == kind && !clip.streams[i].attached_picture)
            indexes.push_back(i);
    }
    return indexes;
}

bool stream_holds_sources(const StreamInfo &merged, const std::vector<ClipProbe> &sources, int index)
{
    qint64 packets = 0;
    double duration = 0;
    double shortest = std::numeric_limits<double>::max();
    bool counts_known = merged.packets > 0;
    for (const ClipProbe &source : sources) {
        const StreamInfo &part = source.streams[size_t(index)];
        counts_known = counts_known && part.packets > 0;
        packets += part.packets;
        duration += part.duration;
        shortest = std::min(shortest, part.duration);
    }
    if (counts_known)
        return merged.packets == packets;
    // By duration, a part shorter than the tolerance could be missing unseen:
    // the tolerance never reaches half the shortest part.
    if (shortest <= 0)
        return false;
    const double tolerance = std::min(duration_tolerance(sources.size()), shortest / 2);
    return std::abs(merged.duration - duration) <= tolerance;
}

} // namespace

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

bool same_file(const QString &a, const QString &b)
{
#ifdef Q_OS_UNIX
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#elif defined(Q_OS_WIN)
    // The volume and the file's index on it: names decide nothing, so hard
    // links, letter case, short 8.3 names and linked folders are all seen.
    const auto identify = [](const QString &path, BY_HANDLE_FILE_INFORMATION &info) {
        const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                          FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(handle, &info);
        CloseHandle(handle);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION x, y;
    return identify(a, x) && identify(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber
           && x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
#else
    const QString x = QFileInfo(a).canonicalFilePath(), y = QFileInfo(b).canonicalFilePath();
    return !x.isEmpty() && x.compare(y, Qt::CaseInsensitive) == 0;
#endif
}

QString verify_merged_output(const ClipProbe &output, const std::vector<ClipProbe> &sources)
{
    const QString missing_data = QStringLiteral("tệp kết quả thiếu dữ liệu");
    if (!output.ok || sources.empty())
        return missing_data;
    for (const ClipProbe &source : sources) {
        if (!clips_compatible(source, sources.front()))
            return missing_data;
    }
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
        // Every picture and sound stream must be there in full. ffmpeg copies
        // one stream of each kind, so clips with a second sound track fail
        // here and keep it.
        const std::vector<int> parts = merged_stream_indexes(sources.front(), kind);
        const std::vector<int> merged = merged_stream_indexes(output, kind);
        if (merged.size() != parts.size())
            return missing_data;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (!stream_holds_sources(output.streams[size_t(merged[i])], sources, parts[i]))
                return missing_data;
        }
    }
    return {};
}

MergeResult merge_group(const QStringList &files, const QString &input_dir, const QString &output_dir,
                        std::vector<ClipProbe> sources)
{
    MergeResult result;
    result.output_path = join_path(output_dir, base_name(files));

    for (const QString &name : files) {
        if (name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'))) {
            result.reason = QStringLiteral("tên tệp chứa ký tự xuống dòng");
            return result;
        }
        if (same_file(result.output_path, join_path(input_dir, name))) {
            result.reason = QStringLiteral("tệp kết quả trùng với video gốc");
            return result;
        }
    }
    // With the output folder inside the input folder, the result must not
    // replace a clip that is waiting to be merged.
    if (same_file(result.output_path, join_path(input_dir, base_name(files)))) {
        result.reason = QStringLiteral("tệp kết quả trùng với video gốc");
        return result;
    }
    if (sources.size() != size_t(files.size())) {
        sources.clear();
        for (const QString &name : files)
            sources.push_back(probe_clip(join_path(input_dir, name)));
    }

    QSaveFile list(kListPath);
    if (!list.open(QIODevice::WriteOnly) || list.write(concat_list_text(files, input_dir)) < 0 || !list.commit()) {
        result.status = MergeResult::Status::Fatal;
        result.reason = QStringLiteral("không ghi được tệp danh sách \"%1\"").arg(kListPath);
        return result;
    }

    const bool existed_before = QFileInfo::exists(result.output_path);
    const QStringList cmd = merge_command(result.output_path);
    QProcess tool;
    tool.setProgram(cmd.front());
    tool.setArguments(cmd.mid(1));
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    hide_console_window(tool);
    tool.start();
    if (!tool.waitForStarted(-1)) {
        result.status = MergeResult::Status::Fatal;
        result.reason = QStringLiteral("không chạy được ffmpeg (%1)").arg(tool.errorString());
        return result;
    }
    tool.waitForFinished(-1);

    const auto fail = [&](const QString &reason) {
        // Never leave a half-written result of our own behind.
        if (!existed_before)
            QFile::remove(result.output_path);
        result.status = MergeResult::Status::Failed;
        result.reason = reason;
        return result;
    };
    if (tool.exitStatus() != QProcess::NormalExit)
        return fail(QStringLiteral("ffmpeg bị dừng đột ngột"));
    if (tool.exitCode() != 0)
        return fail(QStringLiteral("ffmpeg thoát với mã %1").arg(tool.exitCode()));
    if (!QFileInfo(result.output_path).isFile())
        return fail(QStringLiteral("không tìm thấy tệp kết quả"));
    const QString problem = verify_merged_output(probe_clip(result.output_path, ProbeDepth::Index), sources);
    if (!problem.isEmpty())
        return fail(problem);

    result.status = MergeResult::Status::Merged;
    return result;
}
