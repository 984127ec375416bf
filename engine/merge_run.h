#pragma once

#include "group_merge.h"
#include "run_sink.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Settings of a run that the window leaves at their defaults; tests and the
// benchmark change them.
struct RunOptions
{
    // The pause between cycles.
    std::chrono::milliseconds pause{500};
    // A clip modified or changed within this time before the folder was
    // listed may still be being written: the run looks at it again once
    // this time has passed since the listing, and before its group is
    // picked; one that changed stays. A recorder writes a fragment at every
    // key picture, commonly every 2 s; on Windows one that holds its file
    // open is told however long it pauses.
    static constexpr std::chrono::milliseconds kSettle{5000};
    std::chrono::milliseconds settle = kSettle;
    // Free bytes on the volume that holds a folder; -1 when unknown.
    std::function<qint64(const QString &folder)> free_space{};
    // Duplicates and merged sources go to the platform's trash instead of
    // being deleted; a file the trash cannot take ends the run.
    bool move_to_trash = false;
    // Optional: told of each step that makes a merge and its deletions
    // survive a crash, in the order they happen.
    std::function<void(FileStep step, const QString &path)> file_step{};
    // Whether another program holds a clip open for writing; empty: as the
    // system tells (held_open_for_writing).
    std::function<bool(const QString &path)> held_for_writing{};
    // Clips no copy joins are converted into the format of the folder's
    // largest set before the cycles, and merged with it (clip_conversion.h).
    bool convert_odd_clips = false;
    // Encodes at a time while converting; 0: by the cores.
    int conversions_side_by_side = 0;
    // Seconds of merging per byte merged, as an earlier run measured it
    // (RunOutcome::merge_speed): the time left goes by it until this run's
    // own merges are enough to go by. Nothing: only this run's.
    std::optional<double> merge_speed{};
    // The platform whose ffmpeg converts (conversion_arguments): Windows'
    // converts only what needs neither black bars nor another rate.
    Platform conversion_platform = host_platform();
};

// The file a run holds, under an operating-system lock, for as long as it
// works on `input_dir`: one of the program's own (in its local data folder),
// named after the folder's full path, so that two windows never work on one
// clip folder at once and the clip folder gets no file of ours.
QString clip_folder_lock_path(const QString &input_dir);

// The line a run gives an entry of the clip folder that is no regular file;
// the preview says it in the same words.
QString other_entry_line(const QString &input_dir, const QString &name);

// Free bytes on the output folder's volume as the run sees them before
// each group (`options.free_space`, else the system's); -1 when unknown.
qint64 output_free_space(const RunOptions &options, const QString &output_dir);

// One whole run: removes duplicate videos from `input_dir`, then merges random
// groups of compatible clips into `output_dir` until fewer than two usable
// clips are left. Talks to the user only through `sink`; honours stop
// requests through `control` at its safe points. Returns when the run is over.
void process_thread(const QString &input_dir, const QString &output_dir, int group_size, const RunSink &sink,
                    RunControl *control = nullptr, const RunOptions &options = {});
