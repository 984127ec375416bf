#pragma once

#include <QString>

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
    qint64 packets = 0; // 0 when the container does not say
    double duration = 0; // seconds, 0 when unknown
};

struct ClipProbe
{
    bool ok = false;
    std::vector<StreamInfo> streams;
};

// How much of a clip to read: its container's header and index alone (enough
// for stream kinds, packet counts and durations), or also the codec headers
// that give pixel formats, which costs a few milliseconds of decoding.
enum class ProbeDepth { Index, Codecs };

// Reads a clip's streams in-process. Not ok when the file cannot be opened as
// media with at least one stream, or when its index points past the end of
// the file (a clip cut short while it was copied).
ClipProbe probe_clip(const QString &path, ProbeDepth depth = ProbeDepth::Codecs);

// Frame rates closer than this, relatively, count as one rate: clips of one
// camera that records at a variable rate average slightly different rates.
// The rate is taken from the median frame duration, not the average over the
// clip: a merged file's average drifts where its parts' sound ran a little
// longer than their pictures and left small gaps between them.
inline constexpr double kFrameRateTolerance = 0.02;

// Whether two clips can be joined with their streams copied: the same streams
// in the same order with the same codecs, picture sizes, pixel formats, frame
// rates, sample rates and channel counts.
bool clips_compatible(const ClipProbe &a, const ClipProbe &b);
