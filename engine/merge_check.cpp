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

namespace {

// Of two verdicts on disjoint sets of joins, the one compare_join_pictures
// would give on all of them: the worst, and of equals the earlier part's.
MergeFailure worse_join(MergeFailure a, int a_at, MergeFailure b, int b_at, int &at)
{
    const auto rank = [](MergeFailure failure) {
        switch (failure) {
        case MergeFailure::None:
            return 0;
        case MergeFailure::JoinsDiffer:
            return 1;
        case MergeFailure::JoinsUndecodable:
            return 2;
        default:
            return 3;
        }
    };
    const bool first = rank(a) > rank(b) || (rank(a) == rank(b) && a_at <= b_at);
    at = first ? a_at : b_at;
    return first ? a : b;
}

} // namespace

MergeFailure check_merged(const QString &output_path, std::vector<PartReading> parts,
                          const std::vector<ClipProbe> &probes, RunControl *control, int *failed_part)
{
    int unused = -1;
    int &at = failed_part ? *failed_part : unused;
    int carried_at = -1;
    std::vector<MediaDigest> digests;
    std::vector<PartPictures> pictures;
    for (PartReading &part : parts) {
        digests.push_back(std::move(part.digest));
        pictures.push_back(std::move(part.pictures));
    }
    parts.clear();
    // Where the part before ends in a decoded tail, the decoder carries its
    // pictures into the next part: those joins are decoded while the
    // result's packets are read. They count on those packets being the
    // parts', so their verdict is taken only after compare_merged found them
    // so.
    std::vector<bool> carried(pictures.size(), false);
    for (size_t p = 1; p < pictures.size(); ++p)
        carried[p] = pictures[p - 1].tail_start >= 0;
    LastingResult<MergeFailure> joins = run_on_lasting_thread([&output_path, &pictures, control, &carried_at, &carried] {
        return compare_join_pictures(output_path, pictures, control, &carried_at, carried);
    });
    const MediaDigest output = digest_result(output_path, control);
    if (const MergeFailure problem = compare_merged(output, digests, &at); problem != MergeFailure::None)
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
    // Elsewhere the join's decoder starts afresh at the part's first packet
    // from the part's header, as the part alone is decoded: where the bytes
    // it gets are the part's own, it gives the part's pictures, and only
    // where they are not is it run.
    std::vector<bool> fresh(pictures.size(), false);
    bool any_fresh = false;
    for (size_t p = 1; p < pictures.size(); ++p) {
        fresh[p] = !carried[p]
                   && !same_decoder_input(output, digests, p, std::min<qint64>(kJoinHeadPackets, pictures[p].packets));
        any_fresh = any_fresh || fresh[p];
    }
    int fresh_at = -1;
    const MergeFailure fresh_joins = any_fresh
                                         ? compare_join_pictures(output_path, pictures, control, &fresh_at, fresh)
                                         : MergeFailure::None;
    return worse_join(joins.get(), carried_at, fresh_joins, fresh_at, at);
}
