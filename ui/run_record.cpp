/*
 * Keeps a text log for each run, named by its start time, and limits how many stay in the folder.
 * RunRecord::open claims a free name, then prunes the older files; write adds lines until one is
 * marked as the last. Names are built by run_record_name and recognised by record_pattern, so both
 * must change together.
 */
#include "run_record.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The first group is the start time, the second the optional copy number. The anchors make the
// whole name count, which keeps foreign files out of the pruning.
const QRegularExpression &record_pattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2})(?:_(\\d+))?\\.txt$"));
    return pattern;
}

} // namespace

QString run_record_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs");
}

QString run_record_name(const QDateTime &started, int copy_number)
{
    // Largest unit first, so that sorting the text sorts by time; no colons, which Windows forbids
    // in file names.
    QString name = started.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (copy_number > 1)
        name += QStringLiteral("_%1").arg(copy_number);
    return name + QStringLiteral(".txt");
}

bool is_run_record_name(const QString &name)
{
    return record_pattern().match(name).hasMatch();
}

void prune_run_records(const QString &folder, int keep)
{
    const QDir dir(folder);
    // Oldest first: by start time, then by the number of a same-second run.
    std::vector<std::pair<std::pair<QString, int>, QString>> records;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // A name without a number counts as copy 1. The number is compared as an int, so "_10"
        // comes after "_9".
        const QRegularExpressionMatch match = record_pattern().match(name);
        if (match.hasMatch())
            records.push_back({{match.captured(1), match.captured(2).isEmpty() ? 1 : match.captured(2).toInt()},
                               name});
    }
    std::sort(records.begin(), records.end());
    // With 103 records and 100 to keep, indexes 0 to 2 go. Adding on the left avoids an unsigned
    // underflow when there are fewer records than `keep`. A negative `keep` counts as 0.
    for (size_t i = 0; i + size_t(std::max(keep, 0)) < records.size(); ++i)
        QFile::remove(dir.filePath(records[i].second));
}

std::shared_ptr<RunRecord> RunRecord::open(const QString &folder, const QDateTime &started, int keep)
{
    if (!QDir().mkpath(folder))
        return nullptr;
    auto record = std::make_shared<RunRecord>();
    for (int copy = 1; copy < 1000; ++copy) {
        record->file_.setFileName(QDir(folder).filePath(run_record_name(started, copy)));
        // NewOnly refuses an existing file, so two runs started in the same second cannot share a
        // record: the second moves on to "_2".
        if (record->file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text)) {
            // The mark that tells older Windows editors the text is UTF-8.
            record->file_.write("\xEF\xBB\xBF");
            record->file_.flush();
            // Pruned after the new file exists, so it counts towards `keep`.
            prune_run_records(folder, keep);
            return record;
        }
        // The open failed although the name is free, so the folder is the trouble and a higher
        // number would not help.
        if (!record->file_.exists())
            return nullptr;
    }
    return nullptr;
}

void RunRecord::write(const QString &line, bool last)
{
    // The window may write its closing line while the run's thread logs; the lock keeps lines
    // whole and the check of ended_ reliable.
    std::lock_guard lock(mutex_);
    if (ended_)
        return;
    file_.write((line + QLatin1Char('\n')).toUtf8());
    // Hands the line to the system at once, so it outlasts a crash of the program.
    file_.flush();
    ended_ = last;
}
