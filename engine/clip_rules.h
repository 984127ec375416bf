#pragma once

#include "clip_probe.h"
#include "platform.h"

#include <QString>

#include <chrono>
#include <vector>

// The rules that decide which clips a merge may join, which the run sets
// aside, and how a result must show its parts.

// Whether a name can stand on one line of the list file.
bool fits_list_file(const QString &name);

// Whether a merge with streams copied would lose some of the clip: ffmpeg
// copies one picture and one sound stream, so subtitles, a second sound
// track or a second picture stream (cover art among them) would be dropped.
// Data streams (camera data, timecode) carry neither and may be.
bool has_streams_a_merge_drops(const ClipProbe &clip);

// Why the run leaves a clip out of every group, or None: a name that cannot
// stand on a line of ffmpeg's list, a clip that cannot be read, one whose
// merge would drop streams, one whose edit list hides pictures, one that
// starts on an open-GOP key picture, one with a codec that the copy into MP4
// cannot carry (mp4_carries); and one still being written (below). The
// run sets clips aside for the rest as well: an entry that is no clip, a
// name it cannot read, a clip no other joins, one that changed while it was
// merged, one that cannot be converted, and the clips of failed merges.
enum class SkipReason {
    None,
    BadName,
    Unreadable,
    DroppedStreams,
    HiddenPictures,
    OpenGop,
    CodecNotInMp4,
    StillWritten,
    UnreadableName,
    SymbolicLink,
    Folder,
    NotRegularFile,
    NoPartner,          // when its group was picked
    NoPartnerLeft,      // when the run ends
    ChangedWhileMerged,
    NotConvertible,     // why
    ConversionFailed,   // why
    FailsAtBothEnds,    // why its merge failed
    GroupFailed,        // why its group's merge failed
};
SkipReason clip_skip_reason(const QString &name, const ClipProbe &probe);

// Whether ffmpeg's MP4 muxer writes a picture or sound stream of this codec
// when it copies it: its own answer (avformat_query_codec), less the codecs
// it writes only when told to accept experimental features.
bool mp4_carries(int codec_id);

// What tells that another program is still writing a clip: a fragmented
// recording reads as a shorter, complete-looking file at every fragment.
struct WriteSigns
{
    FileStamp listed; // when the run first listed it
    FileStamp now;    // just before its group is picked
    bool held_for_writing = false; // where the system tells (Windows)
};

// Whether a clip was left alone long enough before the listing that took
// `stamp` at `listed_ns` (stamp_clock_now_ns): modified and changed more than
// `window` before. A time after the listing (a clock ahead) is not.
bool settled_when_listed(const FileStamp &stamp, qint64 listed_ns, std::chrono::milliseconds window);

// StillWritten when the clip is held open for writing or differs from its
// listing stamp in any way, size, times or identity; else None. A clip that
// was not settled when listed is looked at this way once the window has
// passed since the listing.
SkipReason write_skip_reason(const WriteSigns &signs);

// The log line that says a clip is left out, and why; `why` fills the
// reasons that name one. Its text is with the run's others (run_outcome.cpp).
QString skip_line(SkipReason reason, const QString &name, const QString &why = {});

// Frame rates closer than this, relatively, count as one rate: clips of one
// camera that records at a variable rate average slightly different rates.
// The rate is taken from the median frame duration, not the average over the
// clip: a merged file's average drifts where its parts' sound ran a little
// longer than their pictures and left small gaps between them.
inline constexpr double kFrameRateTolerance = 0.02;

// Whether two clips can be joined with their streams copied: the same streams
// in the same order with the same codecs, picture sizes, pixel formats, frame
// rates, pixel shapes and rotations, sample rates and channel counts, time
// bases, and a codec configuration that the copy carries for every part.
// Only H.264 parts bring their own: the concat demuxer puts each part's
// parameter sets in line. Everything else decodes with the first part's configuration, so it
// must be the same bytes.
bool clips_compatible(const ClipProbe &a, const ClipProbe &b);

// Whether a merged file shows its pictures and plays its sound as the part
// does: the same comparison of codec, picture size, pixel format, pixel
// shape, rotation, sample rate, channels and codec header (but H.264's,
// whose parts carry their own) that grouping makes, for each picture and
// sound stream, matched by kind. Data streams, which a merge drops, do not
// count; nor the time base, which the MP4 muxer may change.
bool same_presentation(const ClipProbe &merged, const ClipProbe &part);

// Whether a merge of these clips, in this order, loses timecodes: the result
// keeps one timecode track, the first part's, running on.
bool merge_loses_timecodes(const std::vector<ClipProbe> &group);
