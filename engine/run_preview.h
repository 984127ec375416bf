#pragma once

#include "merge_run.h"
#include "run_sink.h"

#include <QString>

// What a run would do with a clip folder, found as the run finds it (the
// same listing, the same byte comparison of duplicates, the same probes,
// rules and lines), and said in the log without doing any of it: nothing
// is deleted, moved, written or locked, "list.txt" included.
struct RunPlan
{
    bool ok = false;
    bool stopped = false;
    QString error;
    int duplicates = 0; // copies the duplicate pass would delete
    int merged = 0;     // clips that would go into results
    int results = 0;
    int kept = 0;       // videos that would stay in the clip folder
    int converted = 0;  // of the merged, those converted first
    // The problem the run would end with for want of room in the output
    // folder, in the run's words; `may_stop` when only some of the random
    // groupings would meet it. When it surely stops, the counts above are
    // what it makes before, at the least.
    QString stops_with;
    bool may_stop = false;
};

// How many results `clips` of one format make at `group_size`, and how many
// of them stay behind, as the run's cycles take them: full groups while
// enough are left, then one of the rest when two or more remain. Results
// that land among the clips (`output_is_input`) are merged again, until
// one is left.
struct SetOutcome
{
    int results = 0;
    int kept = 0;
};
SetOutcome set_outcome(int clips, int group_size, bool output_is_input);

// "Sẽ xóa 3 bản trùng, ghép 41 video thành 14 video, giữ lại 5 video", and
// whether the run would end for an error, as its end would be told.
QString plan_summary(const RunPlan &plan);

// Looks at the folder as a run would at its start and logs the plan under
// a heading, ending with plan_summary's line: first what the run would
// finish or undo of an earlier run that died, then the duplicates, the
// clips kept and the sets, then whether the output folder's volume would
// hold the results as the run checks it before each group. Stops at `control`'s request.
// Errors go to the log and an error box, as a run's do.
RunPlan preview_run(const QString &input_dir, const QString &output_dir, int group_size, const RunSink &sink,
                    RunControl *control = nullptr, const RunOptions &options = {});
