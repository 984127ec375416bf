#pragma once

#include <QByteArray>
#include "platform.h"

#include <QString>

#include <chrono>
#include <vector>

enum class StreamKind { Video, Audio, Subtitle, Data, Other };

struct StreamInfo
{
    StreamKind kind = StreamKind::Other;
    int codec_id = 0;
    bool attached_picture = false; // cover art, never merged as pictures
    int width = 0;
    int height = 0;
    int pixel_format = -1;
    double frame_rate = 0; // from the typical frame duration, see below
    int sample_rate = 0;
    int channels = 0;
    // How the pictures are shown: a copy keeps only the first part's, so
    // parts must agree. Square pixels are 1:1 whether or not a file says so.
    int sar_num = 1;
    int sar_den = 1;
    QByteArray display_matrix; // empty when upright as stored
    // The codec's configuration as the container keeps it (avcC, hvcC, the
    // AAC AudioSpecificConfig, ...), and the sample entry's four-letter code.
    QByteArray extradata;
    quint32 codec_tag = 0;
    // The clock the stream's timestamps count in. The concat demuxer copies
    // every part's timestamps as they are, counted in the first part's.
    int time_base_num = 0;
    int time_base_den = 1;
};

struct ClipProbe
{
    bool ok = false;
    bool decoders_opened = false; // the codec headers could not be read alone
    std::vector<StreamInfo> streams;
    // The edit list hides pictures: a clip cut with a stream copy from a
    // picture that is not a key frame keeps the pictures before it, hidden.
    // A merge cannot carry the edit list and would show them again.
    bool hides_pictures = false;
    // The first picture is not an instantaneous refresh (an open-GOP key
    // frame, an HEVC CRA): pictures after it may refer to what came before,
    // which after another part is that part's pictures. Even first in a group
    // it does not merge as it plays: ffmpeg gives the result an edit list
    // that hides the clip's leading pictures. Such clips are left alone.
    bool starts_open_gop = false;
    // A timecode track ('tmcd'): a merge keeps one, stamped with the first
    // part's start; the later parts' timecodes are lost.
    bool has_timecode = false;
};

// Whether a merge with streams copied would lose some of the clip: ffmpeg
// copies one picture and one sound stream, so subtitles, a second sound
// track or a second picture stream (cover art among them) would be dropped.
// Data streams (camera data, timecode) carry neither and may be.
bool has_streams_a_merge_drops(const ClipProbe &clip);

// Why the run leaves a clip out of every group, or None: a name that cannot
// stand on a line of ffmpeg's list, a clip that cannot be read, one whose
// merge would drop streams, one whose edit list hides pictures, one that
// starts on an open-GOP key picture, one with a codec that the copy into MP4
// cannot carry (mp4_carries); and one still being written (below).
enum class SkipReason { None, BadName, Unreadable, DroppedStreams, HiddenPictures, OpenGop, CodecNotInMp4, StillWritten };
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

// The log line that says a clip is left out, and why.
QString skip_line(SkipReason reason, const QString &name);

// How much of a clip to read beyond its container's header and index: the
// codec headers that give pixel formats, read from the parameter sets the
// container keeps for H.264 and HEVC with AAC sound and through FFmpeg's
// decoders for anything else; or always through the decoders, which costs
// milliseconds a clip.
enum class ProbeDepth { Codecs, Decoders };

// Reads a clip's streams in-process. Not ok when the file cannot be opened as
// media with at least one stream, or when its index points past the end of
// the file (a clip cut short while it was copied). Codecs and Decoders give
// the same facts.
ClipProbe probe_clip(const QString &path, ProbeDepth depth = ProbeDepth::Codecs);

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
