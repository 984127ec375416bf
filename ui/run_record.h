#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <memory>
#include <mutex>

// How many run records are kept; the oldest go when a new run starts.
inline constexpr int kRunRecordsKept = 100;

// Where the records of past runs are: "logs" in the program's local data
// folder (on Windows under %LOCALAPPDATA%).
QString run_record_folder();

// A record's name: its run's start time, "2026-12-16_21-05-09.txt"; a second
// run started within the same second gets "_2", "_3", …
QString run_record_name(const QDateTime &started, int copy_number = 1);
bool is_run_record_name(const QString &name);

// Deletes the oldest records in `folder` (by the start time in their names)
// until `keep` are left. Other files are never touched.
void prune_run_records(const QString &folder, int keep = kRunRecordsKept);

// The record of one run: a text file (UTF-8) that gets each line as the run
// logs it, so that it holds what happened even when the program did not end
// well. Written by one thread at a time.
class RunRecord
{
public:
    // A new record in `folder`, made if need be; the older ones beyond
    // `keep` go. Nothing when the folder cannot be written: the run goes on
    // without a record.
    static std::shared_ptr<RunRecord> open(const QString &folder, const QDateTime &started,
                                           int keep = kRunRecordsKept);

    // The line and a line break, on the disk before it returns. After the
    // `last` line, what the run's thread still logs is dropped, so that the
    // record ends with how the run ended.
    void write(const QString &line, bool last = false);
    QString path() const { return file_.fileName(); }

private:
    std::mutex mutex_;
    QFile file_;
    bool ended_ = false;
};
