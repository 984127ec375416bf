#pragma once

#include "clip_probe.h"
#include "platform.h"
#include "run_sink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The concat script handed to ffmpeg, relative to the working directory.
inline const QString kListPath = QStringLiteral("list.txt");

// The concat script for a group: one "file '<path>'" line per clip in merge
// order, UTF-8, quotes inside a path written as '\''.
QByteArray concat_list_text(const QStringList &files, const QString &input_dir,
                            Platform platform = host_platform());

// The merge tool's argument vector, the program name first.
QStringList merge_command(const QString &output_path);

// The lock that makes "list.txt" one merge's at a time, also between two
// copies of the program that share a working directory.
inline const QString kListLockPath = QStringLiteral("list.txt.lock");

// Whether a name can stand on one line of the list file.
bool fits_list_file(const QString &name);

struct MergeResult
{
    enum class Status {
        Merged,  // verified: the sources are safely inside the output
        Failed,  // the group could not be merged; the sources must stay
        Stopped, // the user stopped the run; ffmpeg was ended, the sources stay
        Fatal,   // the run cannot go on (list file not written, ffmpeg not started)
    };
    Status status = Status::Failed;
    QString reason; // Vietnamese, when not merged
    QString output_path;
};

// What a merge may use of its run: stop requests, which also end a running
// ffmpeg, and the log for the one line it writes itself while it waits for
// another merge that holds the list file.
struct MergeContext
{
    RunControl *control = nullptr;
    std::function<void(const QString &line)> log{};
    // The group's clips as the run probed them; probed here when empty.
    std::vector<ClipProbe> probes{};
};

// Refuses clips that cannot be joined with streams copied (clips_compatible).
// Writes the list file, runs ffmpeg on it and waits for it to exit, then
// proves from the bytes that the result holds every picture and sound packet
// of the group in order. The result never replaces an existing file: it takes
// the first free name (see output_name).
MergeResult merge_group(const QStringList &files, const QString &input_dir, const QString &output_dir,
                        const MergeContext &context = {});
