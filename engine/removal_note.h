#pragma once

#include "durable_files.h"
#include "file_removal.h"
#include "platform.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What a verified result holds, noted in the clip folder before its first
// source is deleted: a run killed between two deletions leaves the note, and
// the next run finishes the deletions instead of merging the rest again.
struct PendingRemoval
{
    QString output_dir;
    FileStamp result; // the result's identity: it survives the rename to its final name
    struct Part
    {
        QString name;
        FileStamp stamp;
    };
    std::vector<Part> parts;
};

QByteArray note_text(const PendingRemoval &pending);
std::optional<PendingRemoval> parse_note(const QByteArray &text);

// The note of the group being settled. Held open under a lock while its run
// lives, so that another run only ever takes over the note of a dead one.
class RemovalNote
{
public:
    // Writes the note into `input_dir` and forces it to the disk; false with
    // the system's reason otherwise.
    bool write(const QString &input_dir, const PendingRemoval &pending, QString *error);
    // Removes the note once every part is gone.
    void drop();
    bool is_written() const { return file_ != nullptr; }

private:
    QString path_;
    std::unique_ptr<HeldFile> file_;
};

// What the start of a run will do about what runs that died left in the two
// folders, found without doing any of it: the run does it, the preview says it.
struct EarlierWork
{
    struct Note
    {
        QString path;
        enum class Fate {
            CutShort,      // written in part, so before any deletion: dropped
            ResultMissing, // its result never took its final name: the parts stay
            Finish,        // its result is there as verified: the parts still as noted go
        } fate = Fate::CutShort;
        QString result;     // Finish: the result's name
        QStringList parts;  // every part the note names
        std::vector<PendingRemoval::Part> to_remove; // Finish: those still as noted
    };
    std::vector<Note> notes;       // those of dead runs
    QStringList unfinished;        // unfinished results nobody holds, by path
};
EarlierWork find_earlier_work(const QString &input_dir, const QString &output_dir);

// The lines the run will log for `work`, worded as things to come.
QStringList planned_lines(const EarlierWork &work);

// What the start of a run found of runs that died.
struct EarlierRuns
{
    bool ok = true;
    QString error;       // a part that could not be removed
    int parts_removed = 0;
    int unfinished_removed = 0;
};

// Does what find_earlier_work finds, before anything else is done: first
// the notes of verified results (the parts that still are as noted are
// removed as `how` says, when the result is still there as verified;
// otherwise the parts stay), then unfinished results nobody holds. Logs
// what it does.
EarlierRuns settle_earlier_runs(const QString &input_dir, const QString &output_dir, Removal how,
                                const std::function<void(const QString &line)> &log);
