#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What ends a run before its clips run out, as the run finds it itself (the
// working directory, an earlier run's note, the duplicate pass and a merge
// that cannot go on bring their own texts). Code and tests read the cause;
// the Vietnamese text the log and the error box show is made from it in one
// place (run_problem_text), as a merge failure's is (failure_text).
enum class RunProblem {
    None,
    OtherWindow,       // the clip folder, with the platform's separators
    ListingFailed,     // the whole text, from the listing
    OutputGone,        // the output folder
    OutputFull,        // the output folder, bytes needed, bytes free
    OutputNotWritable, // the output folder, why
    NoteNotWritten,    // the clip folder, why
    SourceNotRemoved,  // the clip's name
    NoFfmpegLibraries, // what is missing, as the system says it
};

// `text` with `details` filling its blanks in one pass: a path may hold a
// "%1" of its own.
QString with_details(const QString &text, const QStringList &details);

// The text of a run problem, with `details` filling its blanks in order.
QString run_problem_text(RunProblem problem, const QStringList &details = {});

// Empty when FFmpeg's libraries serve, else the problem's text: a run, a
// preview and the census ask before they read any clip.
QString ffmpeg_problem_text();

// A problem and its text.
struct RunIssue
{
    RunProblem problem = RunProblem::None;
    QString text;

    explicit operator bool() const { return problem != RunProblem::None; }
};

// What a result asks of the output folder: room for `bytes` where the free
// room is known (`free` not -1); `write_error`, when a file could not be
// made there, tells that it cannot take one.
struct OutputNeed
{
    qint64 bytes = 0;
    qint64 free = -1;
    QString write_error{};
};

// Why results cannot go into `output_dir`: not writable when a file could
// not be made there, else gone when it is no folder, else full when its
// volume has too little room for the need. None when it takes them.
RunIssue output_folder_problem(const QString &output_dir, const OutputNeed &need = {});

// The other texts of a run, lines and boxes; blanks as noted.
enum class RunText {
    Merging,               // the group in list form
    TimecodesLost,
    SavedAs,               // the result's name
    PartsOf,               // the result's name, the group in list form
    MergedRemovingSources,
    NextCycle,
    MergeFailed,           // why
    SourceChanged,         // the clip's name
    StillInSource,         // the result's name, the parts left in list form
    SourcesChangedWhileMerged,
    ConvertingOdd,         // how many
    StuckClips,            // how many
    Done,
    ErrorLine,             // what ended the run
    ErrorTitle,
    ErrorBox,              // what ended the run
    StoppedLine,
    StoppedTitle,
    StoppedBox,
    DoneTitle,
    DoneBox,
    DoneWithStuckBox,      // how many
};

QString run_text(RunText text, const QStringList &details = {});
