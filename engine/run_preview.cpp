#include "run_preview.h"

#include "clip_conversion.h"
#include "clip_probe.h"
#include "clip_rules.h"
#include "duplicates.h"
#include "folder_census.h"
#include "names.h"
#include "platform.h"
#include "removal_note.h"
#include "run_outcome.h"
#include "video_listing.h"

#include <QHash>
#include <QSet>
#include <QStorageInfo>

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

// A group of the run's cycles: its bytes, the clips of the folder it takes
// and the results it merges again.
struct Group
{
    qint64 bytes = 0;
    int clips = 0;
    int results = 0;
};

// The groups the run's cycles make of one set's clips, by their sizes, as
// set_outcome counts them: level by level, where results that land among
// the clips are merged again. Which clips go together is random; here they
// are cut into groups in order of size, the largest or the smallest first.
std::vector<std::vector<Group>> set_groups(const std::vector<qint64> &sizes, int group_size, bool output_is_input,
                                           bool largest_first)
{
    struct Item
    {
        qint64 bytes;
        bool result;
    };
    const size_t size = size_t(std::max(group_size, 1));
    const size_t smallest = std::min<size_t>(2, size);
    std::vector<Item> items;
    for (const qint64 bytes : sizes)
        items.push_back({bytes, false});
    std::vector<std::vector<Group>> levels;
    while (items.size() >= smallest) {
        std::sort(items.begin(), items.end(), [largest_first](const Item &a, const Item &b) {
            return largest_first ? a.bytes > b.bytes : a.bytes < b.bytes;
        });
        std::vector<Group> level;
        std::vector<Item> next;
        for (size_t i = 0; i < items.size();) {
            const size_t take = std::min(size, items.size() - i);
            if (take < smallest) {
                next.push_back(items[i++]); // the clip no group takes
                continue;
            }
            Group group;
            for (size_t j = i; j < i + take; ++j) {
                group.bytes += items[j].bytes;
                ++(items[j].result ? group.results : group.clips);
            }
            level.push_back(group);
            next.push_back({group.bytes, true});
            i += take;
        }
        levels.push_back(std::move(level));
        if (!output_is_input || size == 1)
            break;
        items = std::move(next);
    }
    return levels;
}

// What the run's check of the output folder before each group makes of the
// groups: the first it refuses, and what was merged before it. The groups
// come level by level, in one level the largest or the smallest first; the
// room results take adds up unless deleting their sources gives it back.
struct RoomCheck
{
    RunIssue stop;
    int merged = 0;
    int results = 0;
};

RoomCheck check_room(const std::vector<std::vector<std::vector<Group>>> &sets, const QString &output_dir, qint64 free,
                     bool room_returns, bool largest_first)
{
    RoomCheck check;
    qint64 used = 0;
    for (size_t level = 0;; ++level) {
        std::vector<Group> groups;
        for (const auto &set : sets) {
            if (level < set.size())
                groups.insert(groups.end(), set[level].begin(), set[level].end());
        }
        if (groups.empty())
            return check;
        std::sort(groups.begin(), groups.end(), [largest_first](const Group &a, const Group &b) {
            return largest_first ? a.bytes > b.bytes : a.bytes < b.bytes;
        });
        for (const Group &group : groups) {
            const qint64 left = room_returns ? free : std::max<qint64>(free - used, 0);
            check.stop = output_folder_problem(output_dir, {group.bytes, left});
            if (check.stop)
                return check;
            used += group.bytes;
            check.merged += group.clips;
            check.results += 1 - group.results;
        }
    }
}

// Deleted sources give their room back to results on their own volume; the
// trash keeps it.
bool room_returns(const QString &input_dir, const QString &output_dir, bool move_to_trash)
{
    const QStorageInfo input(input_dir), output(output_dir);
    return !move_to_trash && input.isValid() && output.isValid() && input.device() == output.device()
           && input.rootPath() == output.rootPath();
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

    // The run checks the room in the output folder before each group: in
    // the order of groups that asks for the most soonest, and in the one
    // that asks for the least.
    void check_output_room(const std::vector<std::vector<qint64>> &sets)
    {
        const qint64 free = output_free_space(options, output_dir);
        if (free < 0 || sets.empty())
            return;
        const bool output_is_input = same_folder(input_dir, output_dir);
        const bool returns = room_returns(input_dir, output_dir, options.move_to_trash);
        const auto check = [&](bool largest_first) {
            std::vector<std::vector<std::vector<Group>>> groups;
            for (const std::vector<qint64> &sizes : sets)
                groups.push_back(set_groups(sizes, group_size, output_is_input, largest_first));
            return check_room(groups, output_dir, free, returns, largest_first);
        };
        const RoomCheck most = check(true);
        if (!most.stop)
            return;
        plan.stops_with = most.stop.text;
        plan.may_stop = !check(false).stop;
        if (plan.may_stop) {
            log(QStringLiteral("⚠️ Có thể dừng vì lỗi: ") + most.stop.text);
            return;
        }
        log(QStringLiteral("❌ Sẽ dừng vì lỗi: ") + most.stop.text);
        // What the run stops with stays in the clip folder.
        plan.kept += plan.merged - most.merged;
        plan.merged = most.merged;
        plan.results = most.results;
    }

    RunPlan &run()
    {
        log(QStringLiteral("👁 Xem trước: chưa xóa, ghép hay ghi gì. Lần ghép sẽ làm như sau:"));
        if (const QString problem = ffmpeg_problem_text(); !problem.isEmpty())
            return fail(problem);
        // First what the run finishes or undoes of one that died: the parts
        // it deletes then are gone for the rest of it.
        const EarlierWork earlier = find_earlier_work(input_dir, output_dir);
        for (const QString &line : planned_lines(earlier))
            log(line);
        QSet<QString> removed_first;
        for (const EarlierWork::Note &note : earlier.notes) {
            for (const PendingRemoval::Part &part : note.to_remove)
                removed_first.insert(part.name);
        }
        VideoListing listing = list_videos(input_dir);
        if (!listing.ok)
            return fail(listing.error);
        listing.names.removeIf([&removed_first](const QString &name) { return removed_first.contains(name); });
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
        std::vector<std::vector<qint64>> merged_sizes;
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
            std::vector<qint64> &sizes = merged_sizes.emplace_back();
            for (const QString &name : set.names)
                sizes.push_back(listed_stamps.value(name).size);
        }
        check_output_room(merged_sizes);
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
    QString summary = QStringLiteral("Sẽ xóa %1 bản trùng, ghép %2 video thành %3 video, giữ lại %4 video")
                          .arg(plan.duplicates)
                          .arg(plan.merged)
                          .arg(plan.results)
                          .arg(plan.kept);
    if (!plan.stops_with.isEmpty())
        summary += plan.may_stop ? QStringLiteral("; có thể dừng vì lỗi") : QStringLiteral("; sẽ dừng vì lỗi");
    return summary;
}

RunPlan preview_run(const QString &input_dir, const QString &output_dir, int group_size, const RunSink &sink,
                    RunControl *control, const RunOptions &options)
{
    RunControl own_control;
    Preview preview{input_dir, output_dir, group_size, sink, control ? *control : own_control, options, {}};
    return preview.run();
}
