#pragma once

#include "clip_probe.h"

#include <QString>

#include <stop_token>

// What a run would find in a folder before it starts: its videos, the sets of
// clips of one format that could be merged with each other, and the clips
// that cannot be read. Only the probe is read, no clip's content.
struct FolderCensus
{
    bool folder = false; // false: the path names no folder
    bool stopped = false;
    int videos = 0;
    int groups = 0;
    int unreadable = 0;
    // Readable clips the run leaves out of every group (clip_skip_reason):
    // codecs the copy into MP4 cannot carry, trimmed clips, subtitles...
    int cannot_merge = 0;
    // The largest set of one format.
    int largest = 0;
    int width = 0;
    int height = 0;
    double frame_rate = 0;
    // The clips the opt-in conversion would convert (plan_conversions).
    int convertible = 0;
    // Why the clips could not be probed at all (FFmpeg's libraries).
    QString problem;
};

// Probes every video of the folder as the run does and sorts the usable
// clips into sets of one format by the run's rule: a clip joins the first set
// whose first clip it is compatible with. Clips the run leaves out
// (clip_skip_reason) join no set.
// Returns early, with `stopped`, once `stop` is requested. `group_size`:
// the run's, for the clips its groups would leave over; 0 where its
// results join the clips.
FolderCensus take_folder_census(const QString &folder, std::stop_token stop = {}, int group_size = 0);

// "N video · K nhóm cùng định dạng (nhiều nhất: 1080x1920, 30 khung/giây,
// 95 video) · L không đọc được", then " · M không ghép được" when some
// clips cannot be merged; empty when the census names no folder. With
// `converting`, it also says how many clips would be converted.
QString census_line(const FolderCensus &census, bool converting = false);

// A set's format as the census line and the preview name it: "1080x1920,
// 30 khung/giây", or "chỉ có âm thanh" without pictures.
QString format_text(int width, int height, double frame_rate);
QString format_text(const ClipProbe &probe);
