#include "run_preview.h"

#include "clip_conversion.h"
#include "clip_probe.h"
#include "clip_rules.h"
#include "duplicates.h"
#include "folder_census.h"
#include "names.h"
#include "platform.h"
#include "video_listing.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Clips of one format, by the run's rule: a clip joins the first set whose
// first clip it can be merged with.
struct FormatSet
{
    ClipProbe first;
    QStringList names;
    int converted = 0;
};

FormatSet &set_for(std::vector<FormatSet> &sets, const ClipProbe &probe)
{
    const auto set = std::find_if(sets.begin(), sets.end(),
                                  [&probe](const FormatSet &s) { return clips_compatible(s.first, probe); });
    if (set != sets.end())
        return *set;
    sets.push_back({probe, {}, 0});
    return sets.back();
}

struct Preview
{
    const QString &input_dir;
    const QString &output_dir;
    const int group_size;
    const RunSink &sink;
    RunControl &control;
    const RunOptions &options;
    RunPlan plan;

    void log(const QString &line) const { sink.log(line); }

    RunPlan &fail(const QString &what)
    {
        plan.error = what;
        log(QStringLiteral("❌ Lỗi: ") + what);
        sink.show_box(BoxKind::Error, QStringLiteral("Lỗi"), QStringLiteral("Đã dừng xem trước: ") + what);
        return plan;
    }

    RunPlan &stopped()
    {
        plan.stopped = true;
        log(QStringLiteral("⏹ Đã dừng xem trước."));
        return plan;
    }

    void keep(const QString &line)
    {
        ++plan.kept;
        log(line);
    }

    RunPlan &run()
    {
        log(QStringLiteral("👁 Xem trước: chưa xóa, ghép hay ghi gì. Lần ghép sẽ làm như sau:"));
        const VideoListing listing = list_videos(input_dir);
        if (!listing.ok)
            return fail(listing.error);
        // As the run, a clip changed shortly before the listing is looked
        // at again once the settle window has passed.
        const qint64 listed_ns = stamp_clock_now_ns();
        const auto listed_at = std::chrono::steady_clock::now();
        QHash<QString, FileStamp> listed_stamps;
        for (const QString &name : listing.names)
            listed_stamps.insert(name, file_stamp(join_path(input_dir, name)));
        for (const QString &name : listing.unreadable_names)
            keep(skip_line(SkipReason::UnreadableName, name));
        for (const QString &name : listing.other_entries)
            keep(other_entry_line(input_dir, name));

        // The run's own comparison: what it finds is what it deletes.
        log(QStringLiteral("🔍 Đang kiểm tra video trùng lặp..."));
        std::function<void(qint64, qint64)> bytes_read;
        if (sink.progress)
            bytes_read = [this](qint64 done, qint64 total) { sink.progress(RunPhase::Duplicates, done, total); };
        const DuplicateSearch search = find_duplicate_videos(input_dir, listing.names, &control, bytes_read);
        if (search.stopped)
            return stopped();
        if (!search.ok)
            return fail(search.error);
        const QString copy_line = options.move_to_trash ? QStringLiteral("⚠️ Sẽ chuyển vào Thùng rác bản trùng: %1 (giữ lại %2)")
                                                        : QStringLiteral("⚠️ Sẽ xóa bản trùng: %1 (giữ lại %2)");
        for (qsizetype i = 0; i < search.duplicates.size(); ++i)
            log(copy_line.arg(search.duplicates[i], search.checks[size_t(i)].kept));
        plan.duplicates = int(search.duplicates.size());

        const QSet<QString> copies(search.duplicates.begin(), search.duplicates.end());
        QStringList clips;
        QHash<QString, ClipProbe> probes;
        for (const QString &name : listing.names) {
            if (copies.contains(name))
                continue;
            if (control.stop_requested())
                return stopped();
            const QString path = join_path(input_dir, name);
            const bool held = options.held_for_writing ? options.held_for_writing(path) : held_open_for_writing(path);
            const ClipProbe probe = probe_clip(path);
            SkipReason reason = held ? SkipReason::StillWritten : clip_skip_reason(name, probe);
            if (reason != SkipReason::None) {
                keep(skip_line(reason, name));
                continue;
            }
            clips << name;
            probes.insert(name, probe);
        }

        for (const QString &name : QStringList(clips)) {
            const FileStamp listed = listed_stamps.value(name);
            if (settled_when_listed(listed, listed_ns, options.settle))
                continue;
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                listed_at + options.settle - std::chrono::steady_clock::now());
            if (wait.count() > 0 && control.sleep_unless_stopped(wait))
                return stopped();
            const SkipReason reason = write_skip_reason({listed, file_stamp(join_path(input_dir, name)), false});
            if (reason != SkipReason::None) {
                keep(skip_line(reason, name));
                clips.removeOne(name);
                probes.remove(name);
            }
        }

        QSet<QString> odd;
        std::optional<ClipProbe> target;
        if (options.convert_odd_clips) {
            // As the run plans them: where results join the clips, a set's
            // last clip joins its results.
            const ConversionPlan conversions = plan_conversions(
                clips, [&probes](const QString &name) { return probes.value(name); },
                same_folder(input_dir, output_dir) ? 0 : group_size,
                [&](const QString &name) { return listed_stamps.value(name).size; }, options.conversion_platform);
            for (qsizetype i = 0; i < conversions.cannot.size(); ++i) {
                keep(skip_line(SkipReason::NotConvertible, conversions.cannot[i], conversions.why[i]));
                clips.removeOne(conversions.cannot[i]);
            }
            if (conversions.target) {
                target = conversions.target;
                for (const QString &name : conversions.odd) {
                    odd.insert(name);
                    const QString changes = conversion_changes(probes.value(name), *target);
                    log(QStringLiteral("🎞 Sẽ chuyển đổi để ghép: %1 (%2)")
                            .arg(name, changes.isEmpty() ? QStringLiteral("mã hóa lại") : changes));
                }
            }
        }

        std::vector<FormatSet> sets;
        for (const QString &name : std::as_const(clips)) {
            if (odd.contains(name))
                continue;
            set_for(sets, probes.value(name)).names << name;
        }
        // Converted clips take the target's format and merge with its set.
        if (target) {
            for (const QString &name : std::as_const(clips)) {
                if (!odd.contains(name))
                    continue;
                FormatSet &set = set_for(sets, *target);
                set.names << name;
                ++set.converted;
            }
        }

        const bool output_is_input = same_folder(input_dir, output_dir);
        for (const FormatSet &set : sets) {
            const int n = int(set.names.size());
            const SetOutcome outcome = set_outcome(n, group_size, output_is_input);
            if (outcome.results == 0) {
                for (const QString &name : set.names)
                    keep(skip_line(SkipReason::NoPartner, name));
                continue;
            }
            QString line = QStringLiteral("🎬 %1: ghép %2 video thành %3 video")
                               .arg(format_text(set.first))
                               .arg(n)
                               .arg(outcome.results);
            if (set.converted > 0)
                line += QStringLiteral(" (có %1 video chuyển đổi)").arg(set.converted);
            if (outcome.kept > 0)
                line += QStringLiteral("; %1 video lẻ, chọn ngẫu nhiên, sẽ còn lại").arg(outcome.kept);
            log(line);
            plan.merged += n - outcome.kept;
            plan.results += outcome.results;
            plan.kept += outcome.kept;
            plan.converted += set.converted;
        }
        if (output_is_input && plan.results > 0)
            log(QStringLiteral("🔁 Thư mục Output là thư mục video: kết quả cùng định dạng được ghép tiếp với nhau."));
        log(QStringLiteral("📋 ") + plan_summary(plan));
        plan.ok = true;
        return plan;
    }
};

} // namespace

SetOutcome set_outcome(int clips, int group_size, bool output_is_input)
{
    const int size = std::max(group_size, 1);
    if (clips < std::min(2, size))
        return {0, clips};
    if (size == 1)
        return {clips, 0};
    if (output_is_input)
        return {1, 0};
    const int rest = clips % size;
    return {clips / size + (rest >= 2 ? 1 : 0), rest == 1 ? 1 : 0};
}

QString plan_summary(const RunPlan &plan)
{
    return QStringLiteral("Sẽ xóa %1 bản trùng, ghép %2 video thành %3 video, giữ lại %4 video")
        .arg(plan.duplicates)
        .arg(plan.merged)
        .arg(plan.results)
        .arg(plan.kept);
}

RunPlan preview_run(const QString &input_dir, const QString &output_dir, int group_size, const RunSink &sink,
                    RunControl *control, const RunOptions &options)
{
    RunControl own_control;
    Preview preview{input_dir, output_dir, group_size, sink, control ? *control : own_control, options, {}};
    return preview.run();
}
