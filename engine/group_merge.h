#pragma once

#include "clip_probe.h"
#include "clip_rules.h"
#include "merge_failure.h"
#include "platform.h"
#include "run_sink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

class HeldFile;

// The concat script handed to ffmpeg, relative to the working directory.
inline const QString list_path = QStringLiteral("list.txt");

// The concat script for a group: one "file '<path>'" line per clip in merge
// order, UTF-8, quotes inside a path written as '\''.
QByteArray concat_list_text(const QStringList &files, const QString &input_dir,
                            Platform platform = host_platform());
// The same for whole paths.
QByteArray concat_list_text(const QStringList &paths, Platform platform = host_platform());

// The merge tool's argument vector, the program name first.
QStringList merge_command(const QString &output_path);

// The lock that makes "list.txt" one merge's at a time, also between two
// copies of the program that share a working directory: an operating-system
// lock on this file, held while a merge runs and dropped by the system when
// its holder dies. The file itself stays.
inline const QString kListLockPath = QStringLiteral("list.txt.lock");

// Whether "list.txt" and its lock can be written in the working directory;
// empty when they can, else the failure, with the full path and what to do.
QString working_directory_problem();

struct MergeResult
{
    enum class Status {
        Merged,  // verified: the sources are safely inside the output
        Failed,  // the group could not be merged; the sources must stay
        Stopped, // the user stopped the run; ffmpeg was ended, the sources stay
        Fatal,   // the run cannot go on (list file not written, ffmpeg not started,
                 // nothing can be written in the output folder)
    };
    Status status = Status::Failed;
    MergeFailure failure = MergeFailure::None; // why, when not merged
    QString reason; // its Vietnamese text, for the log
    // The clip, by its place in merge order, that the failure names: the one
    // whose packets or pictures the result does not hold as they play alone.
    // -1 when the failure names none (ffmpeg failed, the output folder...).
    int failed_part = -1;
    QString output_path; // the result under its final name, once merged
    std::chrono::milliseconds waited{0}; // for another copy of the program to free the list file
};

// The steps of a merge that make it survive a crash, for tests that check
// their order.
enum class FileStep { ResultFlushed, OutputFolderFlushed, ResultPublished, SourceRemoved, NoteWritten, NoteDropped };

// What a merge may use of its run: stop requests, which also end a running
// ffmpeg, and the log for the one line it writes itself while it waits for
// another merge that holds the list file.
// Creates a file in `output_dir` under an unfinished name (what ffmpeg
// writes a result or a converted clip into) and holds it in `file`: the next
// run leaves a held one alone and removes one whose run died.
bool create_unfinished(const QString &output_dir, HeldFile &file, QString *path, QString *error);

struct MergeContext
{
    RunControl *control = nullptr;
    std::function<void(const QString &line)> log{};
    // The group's clips as the run probed them; probed here when empty.
    std::vector<ClipProbe> probes{};
    // Called once the result is verified and on the disk, before it takes its
    // final name: empty to go on, else why the merge must fail after all (the
    // result is then removed). The run notes there what the result holds.
    std::function<QString(const QString &unfinished_path)> before_publishing{};
    // Optional: told of each step that makes the merge durable.
    std::function<void(FileStep step, const QString &path)> file_step{};
    // Optional, one per clip: the file the list names and the check reads in
    // place of the clip in the input folder (a clip converted for the merge).
    // The result is still named after the clips.
    QStringList part_paths{};
    // Optional: told when the merge starts and stops waiting for another
    // copy's merge (RunSink::waiting_for_other).
    std::function<void(bool waiting)> waiting_for_other{};
};

// Refuses clips that cannot be joined with streams copied (clips_compatible).
// Writes the list file, runs ffmpeg on it and waits for it to exit, then
// proves from the bytes that the result holds every picture and sound packet
// of the group in order. ffmpeg writes under an unfinished name (see
// unfinished_result_name); only a verified result, forced to the disk, takes
// its final name, the first free one (see output_name): it never replaces an
// existing file.
MergeResult merge_group(const QStringList &files, const QString &input_dir, const QString &output_dir,
                        const MergeContext &context = {});
