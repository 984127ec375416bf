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
