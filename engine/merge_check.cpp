#include "merge_check.h"

#include "clip_rules.h"
#include "lasting_threads.h"
#include "platform.h"

#include <future>
#include <mutex>

PartReading read_part(const QString &path, PartEnds ends, RunControl *control)
{
    static std::once_flag tuned;
    std::call_once(tuned, keep_freed_memory);
    PartReading part;
    PartPictureReader pictures(ends);
    part.digest = digest_media(path, control, &pictures);
    if (part.digest.stopped)
        part.pictures.stopped = true;
    else
        part.pictures = pictures.finish(part.digest.ok);
    return part;
}

MergeFailure check_merged(const QString &output_path, const std::vector<PartReading> &parts,
                          const std::vector<ClipProbe> &probes, RunControl *control, int *failed_part)
{
    int unused = -1;
    int &at = failed_part ? *failed_part : unused;
    int join_at = -1;
    std::vector<MediaDigest> digests;
    std::vector<PartPictures> pictures;
    for (const PartReading &part : parts) {
        digests.push_back(part.digest);
        pictures.push_back(part.pictures);
    }
    // The joins are decoded while the result's packets are read: they count
    // on those packets being the parts', so their verdict is taken only
    // after compare_merged found them so.
    LastingResult<MergeFailure> joins = run_on_lasting_thread([&output_path, &pictures, control, &join_at] {
        return compare_join_pictures(output_path, pictures, control, &join_at);
    });
    if (const MergeFailure problem = compare_merged(digest_media(output_path, control), digests, &at);
        problem != MergeFailure::None)
        return problem;
    if (control && control->stop_requested())
        return MergeFailure::Stopped;
    // The same packets can still be shown turned or stretched: the result
    // must present them as each of its parts does.
    const ClipProbe merged = probe_clip(output_path);
    for (const ClipProbe &probe : probes) {
        if (!same_presentation(merged, probe)) {
            // Grouping found the parts shown alike: this is the result's doing.
            at = -1;
            return MergeFailure::ShownOtherwise;
        }
    }
    const MergeFailure joined = joins.get();
    at = join_at;
    return joined;
}
