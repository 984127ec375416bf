#include "clip_probe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>
#include <mutex>

namespace {

StreamKind kind_of(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return StreamKind::Video;
    case AVMEDIA_TYPE_AUDIO:
        return StreamKind::Audio;
    case AVMEDIA_TYPE_SUBTITLE:
        return StreamKind::Subtitle;
    case AVMEDIA_TYPE_DATA:
        return StreamKind::Data;
    default:
        return StreamKind::Other;
    }
}

double seconds(int64_t value, AVRational time_base)
{
    if (value == AV_NOPTS_VALUE || value <= 0 || time_base.den == 0)
        return 0;
    return double(value) * av_q2d(time_base);
}

bool same_frame_rate(double a, double b)
{
    if (a <= 0 || b <= 0)
        return a <= 0 && b <= 0;
    return std::abs(a - b) <= kFrameRateTolerance * std::max(a, b);
}

// True when some packet of the stream's index lies beyond the end of the file.
bool index_runs_past_end(AVStream *stream, int64_t file_size)
{
    if (file_size <= 0)
        return false;
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        if (entry && entry->pos >= 0 && entry->pos + entry->size > file_size)
            return true;
    }
    return false;
}

// Frames per second from the median gap between the index's decode times;
// 0 when the container keeps no index.
double typical_frame_rate(AVStream *stream)
{
    const int entries = avformat_index_get_entries_count(stream);
    std::vector<int64_t> gaps;
    gaps.reserve(size_t(std::max(entries - 1, 0)));
    const AVIndexEntry *previous = nullptr;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        if (!entry)
            continue;
        if (previous && entry->timestamp > previous->timestamp)
            gaps.push_back(entry->timestamp - previous->timestamp);
        previous = entry;
    }
    if (gaps.empty() || stream->time_base.num <= 0)
        return 0;
    auto middle = gaps.begin() + std::ptrdiff_t(gaps.size() / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    return 1.0 / (double(*middle) * av_q2d(stream->time_base));
}

bool is_identity(const uint8_t *matrix)
{
    int32_t identity[9];
    av_display_rotation_set(identity, 0);
    return memcmp(matrix, identity, sizeof identity) == 0;
}

} // namespace

ClipProbe probe_clip(const QString &path, ProbeDepth depth)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    ClipProbe probe;
    AVFormatContext *context = nullptr;
    const QByteArray file_name = path.toUtf8();
    if (avformat_open_input(&context, file_name.constData(), nullptr, nullptr) < 0)
        return probe;
    struct Closer
    {
        AVFormatContext **context;
        ~Closer() { avformat_close_input(context); }
    } closer{&context};

    if (depth == ProbeDepth::Codecs) {
        // A decoder thread pool for the one frame the codec headers need
        // costs more than decoding it.
        std::vector<AVDictionary *> stream_options(context->nb_streams, nullptr);
        for (AVDictionary *&options : stream_options)
            av_dict_set(&options, "threads", "1", 0);
        const int found = avformat_find_stream_info(context, stream_options.data());
        for (AVDictionary *&options : stream_options)
            av_dict_free(&options);
        if (found < 0)
            return probe;
    }
    if (context->nb_streams == 0)
        return probe;
    const int64_t file_size = context->pb ? avio_size(context->pb) : -1;
    const double clip_duration = seconds(context->duration, AVRational{1, AV_TIME_BASE});

    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream *stream = context->streams[i];
        const AVCodecParameters *par = stream->codecpar;
        if (index_runs_past_end(stream, file_size))
            return probe;
        StreamInfo info;
        info.kind = kind_of(par->codec_type);
        info.codec_id = int(par->codec_id);
        info.attached_picture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        if (info.kind == StreamKind::Video) {
            info.width = par->width;
            info.height = par->height;
            info.pixel_format = par->format;
            AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
            info.frame_rate = typical_frame_rate(stream);
            if (info.frame_rate <= 0)
                info.frame_rate = rate.den > 0 ? av_q2d(rate) : 0;
            const AVRational sar = av_guess_sample_aspect_ratio(context, stream, nullptr);
            if (sar.num > 0 && sar.den > 0)
                av_reduce(&info.sar_num, &info.sar_den, sar.num, sar.den, 1 << 30);
            size_t matrix_size = 0;
            const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
            if (matrix && matrix_size >= 9 * sizeof(int32_t) && !is_identity(matrix))
                info.display_matrix = QByteArray(reinterpret_cast<const char *>(matrix), 9 * sizeof(int32_t));
        } else if (info.kind == StreamKind::Audio) {
            info.sample_rate = par->sample_rate;
            info.channels = par->ch_layout.nb_channels;
        }
        if (par->extradata && par->extradata_size > 0)
            info.extradata = QByteArray(reinterpret_cast<const char *>(par->extradata), par->extradata_size);
        info.codec_tag = par->codec_tag;
        info.packets = stream->nb_frames > 0 ? stream->nb_frames : avformat_index_get_entries_count(stream);
        info.duration = seconds(stream->duration, stream->time_base);
        if (info.duration == 0)
            info.duration = clip_duration;
        probe.streams.push_back(info);
    }
    probe.ok = true;
    return probe;
}

bool clips_compatible(const ClipProbe &a, const ClipProbe &b)
{
    if (!a.ok || !b.ok || a.streams.size() != b.streams.size())
        return false;
    for (size_t i = 0; i < a.streams.size(); ++i) {
        const StreamInfo &x = a.streams[i];
        const StreamInfo &y = b.streams[i];
        if (x.kind != y.kind || x.codec_id != y.codec_id || x.attached_picture != y.attached_picture)
            return false;
        if (x.kind == StreamKind::Video
            && (x.width != y.width || x.height != y.height || x.pixel_format != y.pixel_format
                || !same_frame_rate(x.frame_rate, y.frame_rate) || x.sar_num != y.sar_num
                || x.sar_den != y.sar_den || x.display_matrix != y.display_matrix))
            return false;
        if (x.codec_id != AV_CODEC_ID_H264 && (x.extradata != y.extradata || x.codec_tag != y.codec_tag))
            return false;
        if (x.kind == StreamKind::Audio && (x.sample_rate != y.sample_rate || x.channels != y.channels))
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
