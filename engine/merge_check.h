#pragma once

#include "clip_probe.h"
#include "packet_digest.h"
#include "run_sink.h"

#include <QString>
#include <QStringList>

#include <vector>

// Whether the merged file at `output_path`, which ffmpeg wrote from the
// parts at `part_paths` and exited well, plays as its parts one after the
// other: every packet of every part in it, in order, with the same bytes and
// timing, none played that the part hides (compare_merged); each part shown
// as the result shows it (same_presentation against every part); and the
// pictures at each join decoding as they do in the part alone. `parts` and
// `probes` are the parts' digests and probes, in merge order. Empty when it
// does, else the reason in Vietnamese. Honours a stop request; the caller
// tells a stop from a failure by the control.
QString check_merged(const QString &output_path, const QStringList &part_paths, const std::vector<MediaDigest> &parts,
                     const std::vector<ClipProbe> &probes, RunControl *control);
