#include "clip_probe.h"

#include "codec_headers.h"

#include "ffmpeg_libraries.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <optional>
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

// Reads the codec headers without decoders where it can; false when some
// stream needs them.
bool read_codec_headers(AVFormatContext *context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters *par = context->streams[i]->codecpar;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            if (par->codec_id != AV_CODEC_ID_H264 && par->codec_id != AV_CODEC_ID_HEVC)
                return false;
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (par->codec_id != AV_CODEC_ID_AAC || !aac_told_by_container(par))
                return false;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
        case AVMEDIA_TYPE_DATA:
            if (par->codec_id == AV_CODEC_ID_NONE)
                return false;
            break;
        default:
            return false;
        }
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !read_picture_header(context->streams[i]))
            return false;
    }
    return true;
}

// Whether the edit list hides some of the stream's pictures: the demuxer
// marks the index entries it drops after decoding.
bool hides_pictures(AVStream *stream)
{
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(stream, i);
        if (entry && (entry->flags & AVINDEX_DISCARD_FRAME))
            return true;
    }
    return false;
}

// Whether the first picture of an H.264 or HEVC stream is an instantaneous
// refresh (H.264 NAL type 5, HEVC IDR_W_RADL 19 or IDR_N_LP 20). Reads only
// the NAL headers of the first packet, straight from the file, so that the
// probe stays as cheap as reading the index. True when it cannot tell: such
// a stream is taken as it was before.
bool starts_with_refresh(AVFormatContext *context, AVStream *stream)
{
    const AVCodecParameters *par = stream->codecpar;
    const bool hevc = par->codec_id == AV_CODEC_ID_HEVC;
    if ((par->codec_id != AV_CODEC_ID_H264 && !hevc) || !context->pb)
        return true;
    const uint8_t *x = par->extradata;
    const int n = par->extradata_size;
    // Only the MP4 form, NAL units behind their lengths.
    int length_size = 0;
    if (!hevc && x && n >= 7 && x[0] == 1)
        length_size = (x[4] & 3) + 1;
    else if (hevc && x && n >= 23 && x[0] == 1)
        length_size = (x[21] & 3) + 1;
    if (length_size == 0 || length_size == 3)
        return true;
    const AVIndexEntry *first = avformat_index_get_entry(stream, 0);
    if (!first || first->pos < 0 || first->size <= 0)
        return true;
    int64_t at = first->pos;
    const int64_t end = first->pos + first->size;
    for (int nal = 0; nal < 32 && at + length_size + 2 <= end; ++nal) {
        uint8_t head[6];
        if (avio_seek(context->pb, at, SEEK_SET) < 0 || avio_read(context->pb, head, length_size + 2) != length_size + 2)
            return true;
        int64_t length = 0;
        for (int b = 0; b < length_size; ++b)
            length = (length << 8) | head[b];
        const uint8_t header = head[length_size];
        if (hevc) {
            const int type = (header >> 1) & 0x3f;
            if (type < 32) // the first slice
                return type == 19 || type == 20;
        } else {
            const int type = header & 0x1f;
            if (type >= 1 && type <= 5)
                return type == 5;
        }
        at += length_size + length;
    }
    return true;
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

    // The decoders start from the container's header as it was read: what
    // the parse above filled in for some streams must not stand for theirs.
    bool need_decoders = depth == ProbeDepth::Decoders;
    if (depth == ProbeDepth::Codecs && !read_codec_headers(context)) {
        avformat_close_input(&context);
        if (avformat_open_input(&context, file_name.constData(), nullptr, nullptr) < 0)
            return probe;
        need_decoders = true;
    }
    if (need_decoders) {
        probe.decoders_opened = true;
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
        info.time_base_num = stream->time_base.num;
        info.time_base_den = stream->time_base.den;
        if (info.kind == StreamKind::Video && !info.attached_picture) {
            probe.hides_pictures = probe.hides_pictures || hides_pictures(stream);
            // The first picture stream is the one a merge keeps.
            if (std::none_of(probe.streams.begin(), probe.streams.end(),
                             [](const StreamInfo &s) { return s.kind == StreamKind::Video && !s.attached_picture; }))
                probe.starts_open_gop = !starts_with_refresh(context, stream);
        }
        if (info.kind == StreamKind::Data && par->codec_tag == MKTAG('t', 'm', 'c', 'd'))
            probe.has_timecode = true;
        probe.streams.push_back(info);
    }
    probe.ok = true;
    return probe;
}
