#include "clip_rules.h"


#include "ffmpeg_libraries.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool same_frame_rate(double a, double b)
{
    if (a <= 0 || b <= 0)
        return a <= 0 && b <= 0;
    return std::abs(a - b) <= kFrameRateTolerance * std::max(a, b);
}

// What grouping and the result check both compare: how a picture or sound
// stream is shown and played.
bool same_picture_and_sound(const StreamInfo &a, const StreamInfo &b)
{
    return a.kind == b.kind && a.codec_id == b.codec_id && a.width == b.width && a.height == b.height
           && a.pixel_format == b.pixel_format && a.sar_num == b.sar_num && a.sar_den == b.sar_den
           && a.display_matrix == b.display_matrix && a.sample_rate == b.sample_rate && a.channels == b.channels;
}

// The codec configuration a decoder starts from. The copy writes the first
// part's into the result's header; H.264 parts carry their own parameter
// sets in line (compare_merged checks them), any other codec decodes every
// part with that one header.
bool same_codec_configuration(const StreamInfo &a, const StreamInfo &b)
{
    return a.codec_id == AV_CODEC_ID_H264 || (a.extradata == b.extradata && a.codec_tag == b.codec_tag);
}

} // namespace

bool clips_compatible(const ClipProbe &a, const ClipProbe &b)
{
    if (!a.ok || !b.ok || a.streams.size() != b.streams.size())
        return false;
    for (size_t i = 0; i < a.streams.size(); ++i) {
        const StreamInfo &x = a.streams[i];
        const StreamInfo &y = b.streams[i];
        if (!same_picture_and_sound(x, y) || x.attached_picture != y.attached_picture)
            return false;
        if (x.kind == StreamKind::Video && !same_frame_rate(x.frame_rate, y.frame_rate))
            return false;
        // The copy counts every part's timestamps in the first part's clock.
        if (av_cmp_q(AVRational{x.time_base_num, x.time_base_den}, AVRational{y.time_base_num, y.time_base_den}) != 0)
            return false;
        if (!same_codec_configuration(x, y))
            return false;
    }
    return true;
}

bool has_streams_a_merge_drops(const ClipProbe &clip)
{
    int pictures = 0, sounds = 0;
    for (const StreamInfo &stream : clip.streams) {
        if (stream.kind == StreamKind::Subtitle)
            return true;
        pictures += stream.kind == StreamKind::Video;
        sounds += stream.kind == StreamKind::Audio;
    }
    return pictures > 1 || sounds > 1;
}

bool same_presentation(const ClipProbe &merged, const ClipProbe &part)
{
    if (!merged.ok || !part.ok)
        return false;
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
        std::vector<const StreamInfo *> x, y;
        for (const StreamInfo &stream : merged.streams)
            if (stream.kind == kind)
                x.push_back(&stream);
        for (const StreamInfo &stream : part.streams)
            if (stream.kind == kind)
                y.push_back(&stream);
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!same_picture_and_sound(*x[i], *y[i]) || !same_codec_configuration(*x[i], *y[i]))
                return false;
        }
    }
    return true;
}

bool mp4_carries(int codec_id)
{
    // FFmpeg 4.1 and 5.1 write FLAC into MP4 only with "-strict -2", which
    // the merge does not give: the copy ends with exit code 1.
    if (codec_id == AV_CODEC_ID_FLAC)
        return false;
    static const AVOutputFormat *const mp4 = av_guess_format("mp4", nullptr, nullptr);
    return mp4 && avformat_query_codec(mp4, AVCodecID(codec_id), FF_COMPLIANCE_NORMAL) == 1;
}

bool fits_list_file(const QString &name)
{
    // A line break would end the list's line and start another one.
    return !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r'));
}

SkipReason clip_skip_reason(const QString &name, const ClipProbe &probe)
{
    if (!fits_list_file(name))
        return SkipReason::BadName;
    if (!probe.ok)
        return SkipReason::Unreadable;
    if (has_streams_a_merge_drops(probe))
        return SkipReason::DroppedStreams;
    if (probe.hides_pictures)
        return SkipReason::HiddenPictures;
    if (probe.starts_open_gop)
        return SkipReason::OpenGop;
    for (const StreamInfo &stream : probe.streams) {
        if ((stream.kind == StreamKind::Video || stream.kind == StreamKind::Audio) && !mp4_carries(stream.codec_id))
            return SkipReason::CodecNotInMp4;
    }
    return SkipReason::None;
}

bool settled_when_listed(const FileStamp &stamp, qint64 listed_ns, std::chrono::milliseconds window)
{
    const qint64 quiet_since = listed_ns - std::chrono::nanoseconds(window).count();
    return stamp.ok && stamp.modified_ns <= quiet_since && stamp.changed_ns <= quiet_since;
}

SkipReason write_skip_reason(const WriteSigns &signs)
{
    if (signs.held_for_writing || !signs.now.unchanged_since(signs.listed))
        return SkipReason::StillWritten;
    return SkipReason::None;
}

bool merge_loses_timecodes(const std::vector<ClipProbe> &group)
{
    return std::any_of(group.begin() + std::min<size_t>(1, group.size()), group.end(),
                       [](const ClipProbe &probe) { return probe.has_timecode; });
}
