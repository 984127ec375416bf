#pragma once

#include "clip_probe.h"
#include "join_pictures.h"
#include "packet_digest.h"
#include "run_sink.h"

#include <QString>

#include <vector>

// What a merge reads of each part while ffmpeg runs: every packet, and the
// pictures at its two ends decoded.
struct PartReading
{
    MediaDigest digest;
    PartPictures pictures;
    bool stopped() const { return digest.stopped || pictures.stopped; }
};

// Reads a part for check_merged, the ends that meet another part; honours
// a stop request.
PartReading read_part(const QString &path, PartEnds ends, RunControl *control);

// Whether the merged file at `output_path`, which ffmpeg wrote from `parts`
// and exited well, plays as its parts one after the other: every packet of
// every part in it, in order, with the same bytes and timing, none played
// that the part hides (compare_merged); each part shown as the result shows
// it (same_presentation against every part); and the pictures at each join
// decoding as they do in the part alone (compare_join_pictures). `parts` and
// `probes` are in merge order. None when it does, else why not. Honours a
// stop request; the caller tells a stop from a failure by the control.
// `failed_part` (when given): the part, in merge order, that the failure
// names, -1 where it names none.
// `parts` is taken, not copied: its digests are the largest thing a merge
// holds.
MergeFailure check_merged(const QString &output_path, std::vector<PartReading> parts,
                          const std::vector<ClipProbe> &probes, RunControl *control, int *failed_part = nullptr);
