#include "merge_run.h"

#include "clip_conversion.h"
#include "clip_probe.h"
#include "clip_rules.h"
#include "durable_files.h"
#include "duplicates.h"
#include "file_removal.h"
#include "group_merge.h"
#include "names.h"
#include "platform.h"
#include "removal_note.h"
#include "run_outcome.h"
#include "time_left.h"
#include "video_listing.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace {

// A clip's probe stays valid while its name, size and modification time do.
class ProbeCache
{
public:
    explicit ProbeCache(const QString &folder) : folder_(folder) {}

    const ClipProbe &probe(const QString &name)
    {
        const QString path = join_path(folder_, name);
        const QFileInfo info(path);
        const QString key = name + QLatin1Char('\0') + QString::number(info.size()) + QLatin1Char('\0')
                            + QString::number(info.lastModified().toMSecsSinceEpoch());
        auto it = cache_.find(key);
        if (it == cache_.end())
            it = cache_.insert(key, probe_clip(path));
        return *it;
    }

private:
    QString folder_;
    QHash<QString, ClipProbe> cache_;
};

// What the run saw of each clip when it first listed it, to tell one that
// another program is still writing: it changes between the listing and its
// pick. A clip changed shortly before the listing is looked at again once
// the settle window has passed since; the run waits for that, once a listing.
class WriteWatch
{
public:
    using Clock = MergeEstimate::Clock;

    WriteWatch(const QString &folder, const RunOptions &options) : folder_(folder), options_(options) {}

    // The folder listed: a clip seen before keeps what was seen then.
    void listed(const QStringList &names)
    {
        const qint64 listed_ns = stamp_clock_now_ns();
        const Clock::time_point now = Clock::now();
        QHash<QString, Seen> seen;
        for (const QString &name : names) {
            if (const auto earlier = seen_.constFind(name); earlier != seen_.cend()) {
                seen.insert(name, *earlier);
                continue;
            }
            const FileStamp stamp = file_stamp(join_path(folder_, name));
            const bool settled = settled_when_listed(stamp, listed_ns, options_.settle)
                                 || (own_.contains(name) && stamp.unchanged_since(own_.value(name)));
            seen.insert(name, {stamp, settled ? Clock::time_point{} : now + options_.settle});
        }
        seen_ = std::move(seen);
    }

    // A result of the run itself, in the clip folder: whole as it is now.
    void wrote(const QString &path)
    {
        own_.insert(QFileInfo(path).fileName(), file_stamp(path));
    }

    // Just before the clip may join a group. Nothing when a stop came during
    // the wait; the wait goes to `estimate` as idle time.
    std::optional<SkipReason> reason(const QString &name, RunControl &control, MergeEstimate &estimate) const
    {
        const Seen seen = seen_.value(name);
        if (const Clock::time_point start = Clock::now(); seen.look_again_at > start) {
            const bool stopped = control.sleep_unless_stopped(
                std::chrono::ceil<std::chrono::milliseconds>(seen.look_again_at - start));
            estimate.idle(Clock::now() - start);
            if (stopped)
                return std::nullopt;
        }
        const QString path = join_path(folder_, name);
        const bool held = options_.held_for_writing ? options_.held_for_writing(path) : held_open_for_writing(path);
        return write_skip_reason({seen.stamp, file_stamp(path), held});
    }

private:
    struct Seen
    {
        FileStamp stamp;
        Clock::time_point look_again_at; // not before: the window since the listing
    };

    QString folder_;
    const RunOptions &options_;
    QHash<QString, Seen> seen_;
    QHash<QString, FileStamp> own_;
};

// The generator is seeded from the system's entropy source once per program.
std::mt19937_64 &shuffle_engine()
{
    static thread_local std::mt19937_64 engine(QRandomGenerator::system()->generate64());
    return engine;
}

struct Run
{
    Run(const QString &input, const QString &output, int size, const RunSink &run_sink, RunControl &run_control,
        const RunOptions &run_options)
        : input_dir(input), output_dir(output), group_size(size), sink(run_sink), control(run_control),
          options(run_options), estimate(size, same_folder(input, output), run_options.pause, run_options.merge_speed)
    {
    }

    const QString input_dir;
    const QString output_dir;
    const int group_size;
    const RunSink &sink;
    RunControl &control;
    const RunOptions options;

    QSet<QString> set_aside; // clips left in the input folder for the rest of the run
    // Clips tried once more at an end of their group after failing: which ends.
    static constexpr int kTriedLast = 1, kTriedFirst = 2;
    QHash<QString, int> moved;
    ProbeCache probes{input_dir};
    WriteWatch writes{input_dir, options};
    MergeEstimate estimate;
    RemovalNote note; // of the group whose sources are being deleted
    QString note_failure; // the clip folder cannot take a note: no group can be settled

    void step(FileStep done, const QString &path) const
    {
        if (options.file_step)
            options.file_step(done, path);
    }

    void log(const QString &line) const { sink.log(line); }

    // Odd clips converted for this run (the choice to convert is on).
    ConvertedClips converted;

    // Before the cycles: the clips no copy joins, converted into the
    // largest set's format. Failures and shortfalls leave their clip aside
    // with its line. False when the run is over.
    bool convert_odd_clips()
    {
        VideoListing listing = list_videos(input_dir);
        if (!listing.ok) {
            report_failure(run_problem_text(RunProblem::ListingFailed, {listing.error}));
            return false;
        }
        // Where results join the clips, a set's last clip joins its results.
        const ConversionPlan plan = plan_conversions(
            listing.names,
            [this](const QString &name) {
                return QFileInfo::exists(join_path(input_dir, name)) ? probes.probe(name) : ClipProbe{};
            },
            same_folder(input_dir, output_dir) ? 0 : group_size, [this](const QString &name) { return clip_bytes(name); },
            options.conversion_platform);
        for (qsizetype i = 0; i < plan.cannot.size(); ++i)
            set_clip_aside(plan.cannot[i], skip_line(SkipReason::NotConvertible, plan.cannot[i], plan.why[i]));
        if (plan.odd.isEmpty() || !plan.target)
            return true;
        log(run_text(RunText::ConvertingOdd, {QString::number(plan.odd.size())}));
        std::vector<ClipProbe> odd_probes;
        for (const QString &name : plan.odd)
            odd_probes.push_back(probes.probe(name));
        const int side_by_side = options.conversions_side_by_side > 0
                                     ? options.conversions_side_by_side
                                     : std::max(1, QThread::idealThreadCount() / 4);
        // The merges after the conversion take every clip not set aside:
        // the time left shown while converting counts them too.
        qint64 clips_ahead = 0, bytes_ahead = 0;
        for (const QString &name : std::as_const(listing.names)) {
            if (!set_aside.contains(name)) {
                ++clips_ahead;
                bytes_ahead += clip_bytes(name);
            }
        }
        estimate.listed(clips_ahead, bytes_ahead, clips_ahead > 0 ? bytes_ahead / clips_ahead : 0);
        ConversionEstimate conversion;
        conversion.start(ConversionEstimate::Clock::now());
        std::vector<ConvertedClip> clips = convert_clips(
            input_dir, plan.odd, odd_probes, *plan.target, output_dir, side_by_side, &control,
            [this](const ConvertedClip &clip) {
                if (!clip.stopped)
                    log(conversion_line(clip));
            },
            [this, &conversion](double done, double total) {
                conversion.converted(done, total);
                if (sink.progress)
                    sink.progress(RunPhase::Converting, std::llround(conversion.seconds_done() * 1000),
                                  std::llround(conversion.seconds_total() * 1000));
                if (sink.time_left)
                    sink.time_left(conversion.run_time_left(ConversionEstimate::Clock::now(), estimate));
            },
            options.conversion_platform);
        for (ConvertedClip &clip : clips) {
            if (clip.stopped)
                continue;
            if (!clip.failure.isEmpty())
                set_clip_aside(clip.name, {});
            else
                converted.clips.emplace(clip.name, std::move(clip));
        }
        if (stop_requested()) {
            report_stop();
            return false;
        }
        return true;
    }

    // The probe a group is picked by: a converted clip's is its conversion's.
    const ClipProbe &group_probe(const QString &name)
    {
        if (const ConvertedClip *clip = converted.find(name))
            return clip->probe;
        return probes.probe(name);
    }

    // The bytes merged and still to merge, and the time that takes;
    // `pauses_ahead` is 1 right after a merge, whose pause is still to come.
    void progress(int pauses_ahead = 0)
    {
        estimate.taking(qint64(candidates.size()), candidate_bytes,
                        candidates.empty() ? 0 : clip_bytes(candidates.front()));
        if (sink.progress)
            sink.progress(RunPhase::Merging, estimate.bytes_done(), estimate.bytes_total());
        if (sink.time_left)
            sink.time_left(estimate.time_left(MergeEstimate::Clock::now(), pauses_ahead));
    }

    // Clip sizes, for progress by bytes: looked at once per clip, not each
    // cycle, and again when it is picked for a group.
    QHash<QString, qint64> known_sizes;

    qint64 clip_bytes(const QString &name)
    {
        auto it = known_sizes.find(name);
        if (it == known_sizes.end())
            it = known_sizes.insert(name, QFileInfo(join_path(input_dir, name)).size());
        return *it;
    }

    bool stop_requested() const { return control.stop_requested(); }

    Removal removal() const { return options.move_to_trash ? Removal::Trash : Removal::Delete; }

    // What the run made, for its outcome, and its results in the clip folder.
    RunOutcome outcome;
    QSet<QString> own_results;

    void tell_end(RunOutcome::End end) const
    {
        if (!sink.ended)
            return;
        RunOutcome told = outcome;
        told.end = end;
        told.merge_speed = estimate.speed();
        sink.ended(told);
    }

    void report_failure(const QString &what) const
    {
        tell_end(RunOutcome::End::Failed);
        log(run_text(RunText::ErrorLine, {what}));
        sink.show_box(BoxKind::Error, run_text(RunText::ErrorTitle), run_text(RunText::ErrorBox, {what}));
    }

    void report_stop() const
    {
        tell_end(RunOutcome::End::Stopped);
        log(run_text(RunText::StoppedLine));
        sink.show_box(BoxKind::Information, run_text(RunText::StoppedTitle), run_text(RunText::StoppedBox));
    }

    // The clip leaves the work: it is not merged, nor any time spent on it.
    // A converted clip keeps its conversion while it may still join a
    // group: the group is picked by the conversion's probe, so a try with
    // the source in its place would merge pictures of another format.
    void set_clip_aside(const QString &name, const QString &line)
    {
        set_aside.insert(name);
        converted.drop(name);
        if (!line.isEmpty())
            log(line);
    }

    // The clips still to merge, in a random order, the next at the back: kept
    // between cycles, so that a cycle looks at the few clips it takes, not
    // the whole folder. The folder is listed again when they run out, which
    // brings in clips that came meanwhile (results, when the output folder
    // is the clip folder).
    std::vector<QString> candidates;
    qint64 candidate_bytes = 0;

    // Lists the folder into the candidates: false when it cannot be listed.
    bool take_listing(VideoListing &listing)
    {
        listing = list_videos(input_dir);
        if (!listing.ok)
            return false;
        set_aside_unreadable_names(listing.unreadable_names);
        set_aside_other_entries(listing.other_entries);
        writes.listed(listing.names);
        candidates.clear();
        candidate_bytes = 0;
        for (const QString &name : std::as_const(listing.names)) {
            if (set_aside.contains(name))
                continue;
            candidates.push_back(name);
            candidate_bytes += clip_bytes(name);
        }
        std::shuffle(candidates.begin(), candidates.end(), shuffle_engine());
        std::reverse(candidates.begin(), candidates.end());
        estimate.listed(qint64(candidates.size()), candidate_bytes,
                        candidates.empty() ? 0 : clip_bytes(candidates.front()));
        return true;
    }

    void drop_candidate_bytes(const QString &name) { candidate_bytes -= clip_bytes(name); }

    // Walks the candidates from the back: the first usable one starts the
    // group and the following ones that can be joined to it with streams
    // copied fill it up. A starter without partner is set aside and the walk
    // begins again. The group's clips leave the candidates; those it passed
    // over stay, in their order.
    QStringList pick_group(std::vector<ClipProbe> &group_probes)
    {
        const qsizetype wanted = std::max(group_size, 1);
        const qsizetype smallest = std::min<qsizetype>(2, wanted);
        while (qsizetype(candidates.size()) >= smallest) {
            QStringList group;
            group_probes.clear();
            std::vector<QString> passed_over;
            while (!candidates.empty() && group.size() < wanted) {
                QString name = std::move(candidates.back());
                candidates.pop_back();
                if (set_aside.contains(name))
                    continue;
                if (!QFileInfo::exists(join_path(input_dir, name))) {
                    drop_candidate_bytes(name); // gone since it was listed
                    continue;
                }
                const std::optional<SkipReason> written = writes.reason(name, control, estimate);
                if (!written)
                    return {}; // stopped: the run ends at once
                if (*written != SkipReason::None) {
                    drop_candidate_bytes(name);
                    set_clip_aside(name, skip_line(*written, name));
                    continue;
                }
                const ClipProbe &probe = group_probe(name);
                if (const SkipReason reason = clip_skip_reason(name, probe); reason != SkipReason::None) {
                    drop_candidate_bytes(name);
                    set_clip_aside(name, skip_line(reason, name));
                    continue;
                }
                if (!group.isEmpty() && !clips_compatible(group_probes.front(), probe)) {
                    passed_over.push_back(std::move(name));
                    continue;
                }
                group << name;
                group_probes.push_back(probe);
            }
            candidates.insert(candidates.end(), std::make_move_iterator(passed_over.rbegin()),
                              std::make_move_iterator(passed_over.rend()));
            if (group.size() >= smallest) {
                for (const QString &name : std::as_const(group))
                    drop_candidate_bytes(name);
                return group;
            }
            if (group.isEmpty())
                break;
            drop_candidate_bytes(group.front());
            set_clip_aside(group.front(), skip_line(SkipReason::NoPartner, group.front()));
        }
        return {};
    }

    // What would make every following merge fail as well ends the run now:
    // the output folder gone, or too little room on its volume for the group.
    RunIssue output_problem(const std::vector<FileStamp> &group) const
    {
        if (RunIssue gone = output_folder_problem(output_dir))
            return gone;
        qint64 needed = 0;
        for (const FileStamp &clip : group)
            needed += clip.size;
        return output_folder_problem(output_dir, {needed, output_free_space(options, output_dir)});
    }

    // The sources as they were when the group was picked. A source that was
    // replaced or is still being written is not what ffmpeg read.
    QStringList changed_sources(const QStringList &group, const std::vector<FileStamp> &picked) const
    {
        QStringList changed;
        for (qsizetype i = 0; i < group.size(); ++i) {
            if (!file_stamp(join_path(input_dir, group[i])).unchanged_since(picked[size_t(i)]))
                changed << group[i];
        }
        return changed;
    }

    void set_aside_other_entries(const QStringList &names)
    {
        for (const QString &name : names) {
            if (!set_aside.contains(name))
                set_clip_aside(name, other_entry_line(input_dir, name));
        }
    }

    void set_aside_unreadable_names(const QStringList &names)
    {
        for (const QString &name : names) {
            if (!set_aside.contains(name))
                set_clip_aside(name, skip_line(SkipReason::UnreadableName, name));
        }
    }

    QString output_gone() const
    {
        return output_folder_problem(output_dir).text;
    }

    // Every clip still in the clip folder has had its line: a clip the
    // groups left over has none yet.
    void finish(const VideoListing &listing)
    {
        if (const QString gone = output_gone(); !gone.isEmpty())
            return report_failure(gone);
        for (const QString &name : listing.names) {
            if (!set_aside.contains(name))
                set_clip_aside(name, skip_line(SkipReason::NoPartnerLeft, name));
        }
        const qsizetype stuck = listing.names.size() + listing.unreadable_names.size() + listing.other_entries.size();
        if (stuck > 0)
            log(run_text(RunText::StuckClips, {QString::number(stuck)}));
        log(run_text(RunText::Done));
        if (sink.progress) {
            const qint64 all = std::max<qint64>(estimate.bytes_done(), 1);
            sink.progress(RunPhase::Merging, all, all);
        }
        if (sink.time_left)
            sink.time_left(std::nullopt);
        // The run's own results left in the clip folder are not kept clips.
        outcome.kept = int(stuck - std::count_if(listing.names.begin(), listing.names.end(),
                                                 [this](const QString &name) { return own_results.contains(name); }));
        tell_end(RunOutcome::End::Finished);
        const QString text = stuck > 0 ? run_text(RunText::DoneWithStuckBox, {QString::number(stuck)})
                                       : run_text(RunText::DoneBox);
        sink.show_box(BoxKind::Information, run_text(RunText::DoneTitle), text);
    }

    // Called with the result verified and on the disk, before it takes its
    // final name. Sources that changed meanwhile are not what ffmpeg read;
    // otherwise the note of what the result holds goes on the disk first, so
    // that a run killed among the deletions is finished by the next one.
    QString note_what_result_holds(const QStringList &group, const std::vector<FileStamp> &stamps,
                                   const QString &unfinished)
    {
        if (const QStringList changed = changed_sources(group, stamps); !changed.isEmpty()) {
            for (const QString &name : changed)
                set_clip_aside(name, skip_line(SkipReason::ChangedWhileMerged, name));
            return run_text(RunText::SourcesChangedWhileMerged);
        }
        PendingRemoval pending{output_dir, file_stamp(unfinished), {}};
        for (qsizetype i = 0; i < group.size(); ++i)
            pending.parts.push_back({group[i], stamps[size_t(i)]});
        QString error;
        if (!note.write(input_dir, pending, &error)) {
            note_failure = run_problem_text(RunProblem::NoteNotWritten, {input_dir, error});
            return note_failure;
        }
        step(FileStep::NoteWritten, input_dir);
        return {};
    }

    // Deletes the sources of a verified result. Each is looked at again just
    // before it goes: one replaced or changed since its group was picked is
    // another clip now and stays. Empty on success; otherwise the failure,
    // after a line that names the parts still in the clip folder.
    QString remove_sources(const QStringList &group, const std::vector<FileStamp> &stamps, const QString &result)
    {
        for (qsizetype i = 0; i < group.size(); ++i) {
            const QString &name = group[i];
            known_sizes.remove(name); // a later clip of that name is another
            if (!file_stamp(join_path(input_dir, name)).unchanged_since(stamps[size_t(i)])) {
                log(run_text(RunText::SourceChanged, {name}));
                continue;
            }
            const QString failure = remove_input_file(input_dir, name, removal(),
                                                      run_problem_text(RunProblem::SourceNotRemoved, {name}));
            if (!failure.isEmpty()) {
                log(run_text(RunText::StillInSource, {QFileInfo(result).fileName(), list_form(group.mid(i))}));
                return failure;
            }
            step(FileStep::SourceRemoved, join_path(input_dir, name));
        }
        note.drop();
        step(FileStep::NoteDropped, input_dir);
        return {};
    }

    // What a cycle's steps tell the next: go on with the next cycle, or the
    // run is over (its report already given).
    enum class Next { Cycle, Again, Over };

    // The picked group and what was taken of its clips when it was picked.
    struct Picked
    {
        QStringList group;
        std::vector<ClipProbe> probes;
        std::vector<FileStamp> stamps;
        bool tried_after_crash = false;
    };

    static qint64 picked_bytes(const Picked &picked)
    {
        qint64 bytes = 0;
        for (const FileStamp &stamp : picked.stamps)
            bytes += stamp.size;
        return bytes;
    }

    // Step one: the next group, the folder listed again when the candidates
    // run out. Empty when the run is over.
    std::optional<Picked> pick_next(Next &next)
    {
        next = Next::Over;
        if (qsizetype(candidates.size()) < std::min(2, std::max(group_size, 1))) {
            VideoListing listing;
            if (!take_listing(listing)) {
                report_failure(run_problem_text(RunProblem::ListingFailed, {listing.error}));
                return std::nullopt;
            }
            if (candidates.size() < 2) {
                finish(listing);
                return std::nullopt;
            }
        }
        progress();
        Picked picked;
        picked.group = pick_group(picked.probes);
        next = Next::Cycle;
        if (picked.group.isEmpty()) {
            progress(); // what was set aside has left the work
            return std::nullopt; // everything left was set aside; the next listing ends the run
        }
        for (const QString &name : std::as_const(picked.group)) {
            picked.stamps.push_back(file_stamp(join_path(input_dir, name)));
            known_sizes.insert(name, picked.stamps.back().size);
            // A converted clip's source must still be what its conversion read.
            if (const ConvertedClip *clip = converted.find(name))
                picked.stamps.back() = clip->source_stamp;
        }
        if (const RunIssue problem = output_problem(picked.stamps)) {
            report_failure(problem.text);
            next = Next::Over;
            return std::nullopt;
        }
        return picked;
    }

    // Step two: the group merged, its result verified, noted and on the disk.
    MergeResult merge_picked(const Picked &picked)
    {
        log(run_text(RunText::Merging, {list_form(picked.group)}));
        if (merge_loses_timecodes(picked.probes))
            log(run_text(RunText::TimecodesLost));
        MergeContext context{&control, sink.log, picked.probes};
        context.file_step = options.file_step;
        if (std::any_of(picked.group.begin(), picked.group.end(),
                        [this](const QString &name) { return converted.find(name) != nullptr; })) {
            for (const QString &name : picked.group) {
                const ConvertedClip *clip = converted.find(name);
                context.part_paths << (clip ? clip->path : join_path(input_dir, name));
            }
        }
        context.waiting_for_other = sink.waiting_for_other;
        context.before_publishing = [&](const QString &unfinished) {
            return note_what_result_holds(picked.group, picked.stamps, unfinished);
        };
        MergeResult merged = merge_group(picked.group, input_dir, output_dir, context);
        estimate.idle(merged.waited);
        if (merged.status != MergeResult::Status::Merged)
            note.drop();
        else if (same_folder(input_dir, output_dir))
            writes.wrote(merged.output_path);
        return merged;
    }

    template<typename T>
    static void move_element(std::vector<T> &items, size_t from, size_t to)
    {
        if (from < to)
            std::rotate(items.begin() + from, items.begin() + from + 1, items.begin() + to + 1);
        else
            std::rotate(items.begin() + to, items.begin() + from, items.begin() + from + 1);
    }

    static void drop_part(Picked &picked, qsizetype i)
    {
        picked.group.removeAt(i);
        picked.probes.erase(picked.probes.begin() + i);
        picked.stamps.erase(picked.stamps.begin() + i);
    }

    // A failed merge costs the clip it names, not its group. Where a clip
    // stands can be what fails: its start meets the part before it, its end
    // the part after it; first in the group its start is the result's own,
    // last its end. So a named clip is tried once more at the back of its
    // group (unless it is last) and once more at the front (unless it is
    // first); failing at both, it is set aside and the rest merged without
    // it. Every try takes a clip out of the group or moves one to an end it
    // was never moved to, so the tries end: at most 3n for n clips. A
    // failure that names no clip sets the group aside, but for clips that
    // left it meanwhile (changed while merged): then the rest is tried
    // without them. Again: merge `picked` once more.
    Next settle_failure(Picked &picked, const MergeResult &merged)
    {
        log(run_text(RunText::MergeFailed, {merged.reason}));
        // Its time went into trying: work, though it makes no result.
        estimate.merged(picked_bytes(picked), false, MergeEstimate::Clock::now());
        if (const QString gone = output_gone(); !gone.isEmpty()) {
            report_failure(gone);
            return Next::Over;
        }
        const qsizetype index = merged.failed_part;
        const QString named = index >= 0 && index < picked.group.size() ? picked.group[index] : QString();
        // Clips gone or changed since the group was picked are not what
        // ffmpeg read: they leave the group, which is tried without them.
        bool left_meanwhile = false;
        for (qsizetype i = picked.group.size() - 1; i >= 0; --i) {
            const QString name = picked.group[i];
            const QString path = join_path(input_dir, name);
            if (!set_aside.contains(name) && file_stamp(path).unchanged_since(picked.stamps[size_t(i)]))
                continue;
            if (!set_aside.contains(name) && QFileInfo::exists(path))
                set_clip_aside(name, skip_line(SkipReason::ChangedWhileMerged, name));
            known_sizes.remove(name);
            drop_part(picked, i);
            left_meanwhile = true;
        }
        if (!left_meanwhile && named.isEmpty() && merged.failure == MergeFailure::ToolCrashed &&
            !std::exchange(picked.tried_after_crash, true))
            return Next::Again;
        if (!left_meanwhile && !named.isEmpty()) {
            const qsizetype at = picked.group.indexOf(named);
            const qsizetype last = picked.group.size() - 1;
            int &tried = moved[named];
            qsizetype to = -1;
            if (at < last && !(tried & kTriedLast)) {
                tried |= kTriedLast;
                to = last;
            } else if (at > 0 && !(tried & kTriedFirst)) {
                tried |= kTriedFirst;
                to = 0;
            }
            if (to >= 0) {
                picked.group.move(at, to);
                move_element(picked.probes, size_t(at), size_t(to));
                move_element(picked.stamps, size_t(at), size_t(to));
                return Next::Again;
            }
            set_clip_aside(named, skip_line(SkipReason::FailsAtBothEnds, named, merged.reason));
            drop_part(picked, at);
        } else if (!left_meanwhile) {
            for (const QString &name : std::as_const(picked.group))
                set_clip_aside(name, skip_line(SkipReason::GroupFailed, name, merged.reason));
            picked.group.clear();
        }
        if (picked.group.size() >= std::min(2, std::max(group_size, 1)))
            return Next::Again;
        // A clip left alone waits for a group of its own.
        for (const QString &name : std::as_const(picked.group)) {
            candidates.push_back(name);
            candidate_bytes += clip_bytes(name);
        }
        progress(1);
        return Next::Cycle;
    }

    // Step three: what the merge's outcome makes of the group's clips.
    Next settle(Picked &picked, const MergeResult &merged)
    {
        if (!note_failure.isEmpty()) {
            report_failure(note_failure);
            return Next::Over;
        }
        switch (merged.status) {
        case MergeResult::Status::Fatal:
            report_failure(merged.reason);
            return Next::Over;
        case MergeResult::Status::Stopped:
            report_stop();
            return Next::Over;
        case MergeResult::Status::Failed:
            return settle_failure(picked, merged);
        case MergeResult::Status::Merged:
            break;
        }
        // A result that could not take its parts' name says where it went.
        if (const QString saved = QFileInfo(merged.output_path).fileName(); saved != base_name(picked.group)) {
            log(run_text(RunText::SavedAs, {saved}));
            // A shortened name no longer says what it holds: the record
            // keeps every part, for whoever reads it later.
            if (sink.record && !saved.startsWith(file_stem(base_name(picked.group))))
                sink.record(run_text(RunText::PartsOf, {saved, list_form(picked.group)}));
        }
        log(run_text(RunText::MergedRemovingSources));
        if (const QString failure = remove_sources(picked.group, picked.stamps, merged.output_path); !failure.isEmpty()) {
            report_failure(failure);
            return Next::Over;
        }
        for (const QString &name : picked.group)
            converted.drop(name);
        // A result merged again is one result fewer, not one clip more.
        for (const QString &name : std::as_const(picked.group)) {
            if (own_results.remove(name))
                --outcome.results;
            else
                ++outcome.merged;
        }
        ++outcome.results;
        if (same_folder(input_dir, output_dir))
            own_results.insert(QFileInfo(merged.output_path).fileName());
        estimate.merged(picked_bytes(picked), true, MergeEstimate::Clock::now());
        progress(1);
        return Next::Cycle;
    }

    void run()
    {
        // Another window at work on this clip folder would merge and delete
        // what this one is about to merge. Where the lock cannot be made at
        // all, the run goes on: the list lock and the stamps keep the clips.
        HeldFile folder_lock;
        const QString lock_path = clip_folder_lock_path(input_dir);
        QDir().mkpath(QFileInfo(lock_path).absolutePath());
        if (folder_lock.open_existing_or_new(lock_path) == HeldFile::Outcome::Busy)
            return report_failure(
                run_problem_text(RunProblem::OtherWindow, {QDir::toNativeSeparators(input_dir)}));
        if (const QString problem = working_directory_problem(); !problem.isEmpty())
            return report_failure(problem);
        // Before anything changes: without FFmpeg no merge can be checked.
        if (const QString problem = ffmpeg_problem_text(); !problem.isEmpty())
            return report_failure(problem);
        const EarlierRuns earlier = settle_earlier_runs(input_dir, output_dir, removal(), sink.log);
        if (!earlier.ok)
            return report_failure(earlier.error);

        std::function<void(qint64, qint64)> bytes_read;
        if (sink.progress)
            bytes_read = [this](qint64 done, qint64 total) { sink.progress(RunPhase::Duplicates, done, total); };
        const DuplicatePass pass = remove_duplicate_videos(input_dir, sink.log, &control, bytes_read, removal());
        if (pass.stopped)
            return report_stop();
        if (!pass.ok)
            return report_failure(pass.error);

        if (options.convert_odd_clips && !convert_odd_clips())
            return;
        estimate.start(MergeEstimate::Clock::now());
        for (;;) {
            if (stop_requested())
                return report_stop();
            Next next = Next::Over;
            std::optional<Picked> picked = pick_next(next);
            if (next == Next::Over)
                return;
            if (!picked)
                continue;
            while ((next = settle(*picked, merge_picked(*picked))) == Next::Again) {
                if (stop_requested())
                    return report_stop();
            }
            if (next == Next::Over)
                return;
            log(run_text(RunText::NextCycle));
            const auto paused = MergeEstimate::Clock::now();
            if (control.sleep_unless_stopped(options.pause))
                return report_stop();
            estimate.idle(MergeEstimate::Clock::now() - paused);
        }
    }
};

} // namespace

QString other_entry_line(const QString &input_dir, const QString &name)
{
    const QFileInfo entry(join_path(input_dir, name));
    const SkipReason what = entry.isSymLink() ? SkipReason::SymbolicLink
                            : entry.isDir()   ? SkipReason::Folder
                                              : SkipReason::NotRegularFile;
    return skip_line(what, name);
}

qint64 output_free_space(const RunOptions &options, const QString &output_dir)
{
    if (options.free_space)
        return options.free_space(output_dir);
    const QStorageInfo volume(output_dir);
    return volume.isValid() && volume.isReady() ? volume.bytesAvailable() : -1;
}

QString clip_folder_lock_path(const QString &input_dir)
{
    QString folder = QFileInfo(input_dir).canonicalFilePath();
    if (folder.isEmpty())
        folder = QFileInfo(input_dir).absoluteFilePath();
    // Windows' names are the same in any case.
    if (host_platform() == Platform::Windows)
        folder = folder.toCaseFolded();
    const QByteArray key = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/locks/")
           + QString::fromLatin1(key) + QStringLiteral(".lock");
}

void process_thread(const QString &input_dir, const QString &output_dir, int group_size, const RunSink &sink,
                    RunControl *control, const RunOptions &options)
{
    RunControl own_control;
    Run run(input_dir, output_dir, group_size, sink, control ? *control : own_control, options);
    run.run();
}
