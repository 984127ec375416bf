#pragma once

#include "clip_probe.h"
#include "platform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The concat script handed to ffmpeg, relative to the working directory.
inline const QString kListPath = QStringLiteral("list.txt");

// The concat script for a group: one "file '<path>'" line per clip in merge
// order, UTF-8, quotes inside a path written as '\''.
QByteArray concat_list_text(const QStringList &files, const QString &input_dir,
                            Platform platform = host_platform());

// The merge tool's argument vector, the program name first.
QStringList merge_command(const QString &output_path);

// Whether two paths name the same existing file, also through a link or a
// folder that ignores letter case.
bool same_file(const QString &a, const QString &b);

// Checks a merged file against its sources: the same picture and sound
// streams, each holding as many packets as the sources together (or, where a
// container does not count them, as long as the sources together). Empty when
// it holds up, else the reason in Vietnamese.
QString verify_merged_output(const ClipProbe &output, const std::vector<ClipProbe> &sources);

struct MergeResult
{
    enum class Status {
        Merged, // verified: the sources are safely inside the output
        Failed, // the group could not be merged; the sources must stay
        Fatal,  // the run cannot go on (list file not written, ffmpeg not started)
    };
    Status status = Status::Failed;
    QString reason; // Vietnamese, when not merged
    QString output_path;
};

// Writes the list file, runs ffmpeg on it and waits for it to exit, then
// checks the result against `sources`, the group's clips as probed before.
// Empty `sources` means: probe them here.
MergeResult merge_group(const QStringList &files, const QString &input_dir, const QString &output_dir,
                        std::vector<ClipProbe> sources = {});
