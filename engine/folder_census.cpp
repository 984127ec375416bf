/*
 * Counts what a run would find in a folder and words the result as one line. The census lists the
 * videos, probes each one, drops those the run would skip and sorts the rest into sets of
 * compatible clips. The probes are kept by name, so that planning the conversions needs no second
 * probe. The counts then pass to the line through FolderCensus, where an early return leaves the
 * later ones at zero.
 */
#include "folder_census.h"

#include "clip_conversion.h"
#include "clip_probe.h"
#include "clip_rules.h"
#include "platform.h"
#include "run_outcome.h"
#include "video_listing.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The first video stream that is not an attached picture, such as cover art, or null when there is
// none. The pointer leads into the probe and lasts no longer than it does.
const StreamInfo *picture_stream(const ClipProbe &probe)
{
    for (const StreamInfo &stream : probe.streams) {
        if (stream.kind == StreamKind::Video && !stream.attached_picture)
            return &stream;
    }
    return nullptr;
}

// Clips of one format: the first is the one that later clips are compared with.
struct FormatSet
{
    ClipProbe first;
    int clips = 0;
};

} // namespace

FolderCensus take_folder_census(const QString &folder, std::stop_token stop, int group_size)
{
    FolderCensus census;
    if (!QFileInfo(folder).isDir())
        return census;
    census.folder = true;
    const VideoListing listing = list_videos(folder);
    if (!listing.ok)
        return census;
    // Names that could not be read count as videos too. With 10 listed and 2 unreadable names,
    // videos is 12 and unreadable starts at 2; a listed clip whose probe fails raises only
    // unreadable, to 3.
    census.videos = int(listing.names.size() + listing.unreadable_names.size());
    census.unreadable = int(listing.unreadable_names.size());
    // Asked before the first probe, since an FFmpeg call after a failed load ends the program.
    census.problem = ffmpeg_problem_text();
    if (!census.problem.isEmpty())
        return census;

    std::vector<FormatSet> sets;
    QHash<QString, ClipProbe> probed; // for the conversion's count
    for (const QString &name : listing.names) {
        // Checked between clips, so a stop waits for the probe under way.
        if (stop.stop_requested()) {
            census.stopped = true;
            return census;
        }
        ClipProbe probe = probe_clip(join_path(folder, name));
        // Stored before the skip check, because the conversion plan below asks for every listed
        // name, and before the probe is moved into a set.
        probed.insert(name, probe);
        const SkipReason skip = clip_skip_reason(name, probe);
        if (skip == SkipReason::Unreadable)
            ++census.unreadable;
        else if (skip != SkipReason::None)
            ++census.cannot_merge;
        if (skip != SkipReason::None)
            continue;
        const auto set = std::find_if(sets.begin(), sets.end(),
                                      [&probe](const FormatSet &s) { return clips_compatible(s.first, probe); });
        if (set != sets.end())
            ++set->clips;
        else
            sets.push_back({std::move(probe), 1});
    }

    census.convertible = int(plan_conversions(
                                 listing.names, [&probed](const QString &name) { return probed.value(name); }, group_size,
                                 [&folder](const QString &name) { return QFileInfo(join_path(folder, name)).size(); })
                                 .odd.size());
    census.groups = int(sets.size());
    // The first of equally large sets, so that the line does not flicker.
    const auto largest = std::max_element(sets.begin(), sets.end(),
                                          [](const FormatSet &a, const FormatSet &b) { return a.clips < b.clips; });
    // Without a usable clip there is no set, and largest stays 0.
    if (largest != sets.end()) {
        census.largest = largest->clips;
        // A set without pictures leaves the width at 0, which format_text words as sound only.
        if (const StreamInfo *picture = picture_stream(largest->first)) {
            census.width = picture->width;
            census.height = picture->height;
            census.frame_rate = picture->frame_rate;
        }
    }
    return census;
}

QString format_text(int width, int height, double frame_rate)
{
    if (width <= 0)
        return QStringLiteral("chỉ có âm thanh");
    // Rates such as 29.97 keep their two decimals; 30 stays 30.
    const double rate = std::round(frame_rate * 100.0) / 100.0;
    // 30000/1001 becomes 2997 after scaling and rounding, then 29.97; the 'g' format drops
    // trailing zeros.
    return QStringLiteral("%1x%2, %3 khung/giây").arg(width).arg(height).arg(QString::number(rate, 'g', 8));
}

QString format_text(const ClipProbe &probe)
{
    const StreamInfo *picture = picture_stream(probe);
    return picture ? format_text(picture->width, picture->height, picture->frame_rate) : format_text(0, 0, 0);
}

QString census_line(const FolderCensus &census, bool converting)
{
    if (!census.folder)
        return {};
    // Nothing was probed in this case, so the group counts would mean nothing and are left out.
    if (!census.problem.isEmpty())
        return QStringLiteral("%1 video · ⚠️ %2").arg(census.videos).arg(census.problem);
    QString line = QStringLiteral("%1 video · %2 nhóm cùng định dạng").arg(census.videos).arg(census.groups);
    if (census.largest > 0) {
        line += QStringLiteral(" (nhiều nhất: %1, %2 video)")
                    .arg(format_text(census.width, census.height, census.frame_rate))
                    .arg(census.largest);
    }
    line += QStringLiteral(" · %1 không đọc được").arg(census.unreadable);
    if (census.cannot_merge > 0)
        line += QStringLiteral(" · %1 không ghép được").arg(census.cannot_merge);
    if (converting)
        line += QStringLiteral(" · %1 video sẽ được chuyển đổi").arg(census.convertible);
    return line;
}
