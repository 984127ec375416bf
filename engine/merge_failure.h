#pragma once

#include <QString>
#include <QStringList>

// Why a merge did not end with a verified result on the disk. Code and
// tests read the cause; the Vietnamese text the log shows is made from it
// in one place (failure_text).
enum class MergeFailure {
    None,
    // Before ffmpeg runs.
    NameWithLineBreak,
    ClipsNotAlike,
    LockNotCreated,    // path, error
    OutputNotWritable, // the whole text, from the file operation
    ListNotWritten,    // path
    ToolNotStarted,    // error
    Stopped,
    // What ffmpeg did.
    ToolCrashed,
    ToolExitCode, // code
    NoResult,
    // The check of the result against its parts.
    PartUnreadable,
    ResultMissesData,
    ResultDiffers,
    ShowsCut,
    Retimed,
    OutOfSync,
    ShownOtherwise,
    PartUndecodable,
    JoinsDiffer,
    JoinsUndecodable,
    // Making the verified result last.
    ResultNotFlushed,       // error
    OutputFolderNotFlushed, // error
    NotNoted,               // the whole text, from the run
    NotPublished,           // the whole text, from the file operation
};

// The text of a failure, with `details` filling its blanks in order.
QString failure_text(MergeFailure failure, const QStringList &details = {});
