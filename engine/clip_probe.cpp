#include "clip_probe.h"

#include "group_merge.h"
#include "names.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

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


// Reads a NAL unit's payload bit by bit, the emulation prevention bytes
// (the 03 of 00 00 03) taken out first. Reading past the end marks the
// reader failed and yields zeros.
class BitReader
{
public:
    BitReader(const uint8_t *nal, size_t size, size_t header)
    {
        bytes_.reserve(size);
        int zeros = 0;
        for (size_t i = header; i < size; ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            bytes_.push_back(nal[i]);
        }
    }

    bool failed() const { return failed_; }

    uint32_t bits(int n)
    {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (at_ >= bytes_.size() * 8) {
                failed_ = true;
                return 0;
            }
            value = (value << 1) | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
            ++at_;
        }
        return value;
    }

    bool flag() { return bits(1) != 0; }

    void skip(size_t n)
    {
        at_ += n;
        if (at_ > bytes_.size() * 8)
            failed_ = true;
    }

    // Exp-Golomb: as many zeros as the value has bits after its leading one.
    uint32_t ue()
    {
        int zeros = 0;
        while (!failed_ && !flag()) {
            if (++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        if (failed_)
            return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
    }

    int32_t se()
    {
        const uint32_t code = ue();
        return code & 1 ? int32_t((code + 1) / 2) : -int32_t(code / 2);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    bool failed_ = false;
};

// What the decoders would take from a sequence parameter set.
struct PictureFacts
{
    int chroma_format = 1; // 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int luma_depth = 8;
    int chroma_depth = 8;
    int width = 0;
    int height = 0;
    bool cropped_left_or_top = false;
    AVRational sar{0, 1};
    int full_range = -1; // -1 when the parameter set does not say
};

// The aspect ratio and signal type at the start of the VUI, alike in H.264
// and HEVC. False when the aspect ratio is not one the standards define.
bool read_vui_start(BitReader &bits, PictureFacts &facts)
{
    static constexpr AVRational kAspect[] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                             {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                             {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
    if (bits.flag()) {
        const uint32_t index = bits.bits(8);
        if (index == 255) {
            facts.sar.num = int(bits.bits(16));
            facts.sar.den = int(bits.bits(16));
        } else if (index < std::size(kAspect)) {
            facts.sar = kAspect[index];
        } else {
            return false;
        }
    }
    if (bits.flag()) // overscan information
        bits.skip(1);
    if (bits.flag()) { // video signal type
        bits.skip(3);
        facts.full_range = bits.flag() ? 1 : 0;
    }
    return !bits.failed();
}

bool has_chroma_fields(uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

void skip_h264_scaling_list(BitReader &bits, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size && !bits.failed(); ++j) {
        if (next != 0)
            next = (last + bits.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

std::optional<PictureFacts> h264_sps_facts(const uint8_t *nal, size_t size)
{
    if (size < 4 || (nal[0] & 0x1f) != 7)
        return std::nullopt;
    BitReader bits(nal, size, 1);
    PictureFacts facts;
    const uint32_t profile = bits.bits(8);
    bits.skip(16); // constraint flags, level
    bits.ue();     // parameter set id
    bool separate_planes = false;
    if (has_chroma_fields(profile)) {
        facts.chroma_format = int(bits.ue());
        if (facts.chroma_format == 3)
            separate_planes = bits.flag();
        facts.luma_depth = int(bits.ue()) + 8;
        facts.chroma_depth = int(bits.ue()) + 8;
        bits.skip(1); // transform bypass
        if (bits.flag()) {
            for (int i = 0; i < (facts.chroma_format != 3 ? 8 : 12); ++i) {
                if (bits.flag())
                    skip_h264_scaling_list(bits, i < 6 ? 16 : 64);
            }
        }
    }
    bits.ue(); // frame number bits
    const uint32_t order_type = bits.ue();
    if (order_type == 0) {
        bits.ue();
    } else if (order_type == 1) {
        bits.skip(1);
        bits.se();
        bits.se();
        const uint32_t cycle = bits.ue();
        if (cycle > 255)
            return std::nullopt;
        for (uint32_t i = 0; i < cycle; ++i)
            bits.se();
    } else if (order_type != 2) {
        return std::nullopt;
    }
    bits.ue();    // reference frames
    bits.skip(1); // gaps allowed
    const uint32_t width_mbs = bits.ue() + 1;
    const uint32_t height_units = bits.ue() + 1;
    const bool frames_only = bits.flag();
    if (!frames_only)
        bits.skip(1);
    bits.skip(1); // direct 8x8 inference
    uint32_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (bits.flag()) {
        for (uint32_t &c : crop)
            c = bits.ue();
    }
    if (bits.flag() && !read_vui_start(bits, facts))
        return std::nullopt;
    if (bits.failed() || width_mbs > 1024 || height_units > 1024 || facts.chroma_format > 3)
        return std::nullopt;
    const bool subsampled = facts.chroma_format != 0 && !separate_planes;
    const uint32_t unit_x = subsampled && facts.chroma_format < 3 ? 2 : 1;
    const uint32_t unit_y = (subsampled && facts.chroma_format == 1 ? 2 : 1) * (frames_only ? 1 : 2);
    const int64_t width = int64_t(width_mbs) * 16 - int64_t(unit_x) * (crop[0] + crop[1]);
    const int64_t height = int64_t(height_units) * 16 * (frames_only ? 1 : 2) - int64_t(unit_y) * (crop[2] + crop[3]);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    facts.width = int(width);
    facts.height = int(height);
    facts.cropped_left_or_top = crop[0] != 0 || crop[2] != 0;
    return facts;
}

void skip_hevc_profile_tier_level(BitReader &bits, uint32_t sub_layers)
{
    bits.skip(96); // general profile, tier, flags and level
    bool profile_present[8] = {}, level_present[8] = {};
    for (uint32_t i = 0; i < sub_layers; ++i) {
        profile_present[i] = bits.flag();
        level_present[i] = bits.flag();
    }
    if (sub_layers > 0)
        bits.skip(2 * (8 - sub_layers));
    for (uint32_t i = 0; i < sub_layers; ++i)
        bits.skip((profile_present[i] ? 88 : 0) + (level_present[i] ? 8 : 0));
}

void skip_hevc_scaling_lists(BitReader &bits)
{
    for (int size = 0; size < 4; ++size) {
        for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
            if (!bits.flag()) {
                bits.ue();
                continue;
            }
            if (size > 1)
                bits.se();
            for (int i = 0; i < std::min(64, 1 << (4 + (size << 1))) && !bits.failed(); ++i)
                bits.se();
        }
    }
}

// The short-term reference sets only need to be read past; each one's
// length depends on how many pictures the set it predicts from names.
bool skip_hevc_reference_sets(BitReader &bits, uint32_t count)
{
    if (count > 64)
        return false;
    std::vector<uint32_t> pictures(count, 0);
    for (uint32_t i = 0; i < count && !bits.failed(); ++i) {
        if (i != 0 && bits.flag()) {
            bits.skip(1); // sign
            bits.ue();    // distance
            uint32_t kept = 0;
            for (uint32_t j = 0; j <= pictures[i - 1]; ++j) {
                const bool used = bits.flag();
                if (used || bits.flag())
                    ++kept;
            }
            pictures[i] = kept;
            continue;
        }
        const uint32_t negative = bits.ue(), positive = bits.ue();
        if (negative > 16 || positive > 16)
            return false;
        for (uint32_t j = 0; j < negative + positive; ++j) {
            bits.ue();
            bits.skip(1);
        }
        pictures[i] = negative + positive;
    }
    return !bits.failed();
}

std::optional<PictureFacts> hevc_sps_facts(const uint8_t *nal, size_t size)
{
    if (size < 4 || ((nal[0] >> 1) & 0x3f) != 33)
        return std::nullopt;
    BitReader bits(nal, size, 2);
    PictureFacts facts;
    bits.skip(4);
    const uint32_t sub_layers = bits.bits(3);
    bits.skip(1);
    if (sub_layers > 6)
        return std::nullopt;
    skip_hevc_profile_tier_level(bits, sub_layers);
    bits.ue(); // parameter set id
    facts.chroma_format = int(bits.ue());
    if (facts.chroma_format == 3 && bits.flag())
        return std::nullopt; // separate colour planes
    const uint32_t width = bits.ue(), height = bits.ue();
    uint32_t window[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (bits.flag()) {
        for (uint32_t &w : window)
            w = bits.ue();
    }
    facts.luma_depth = int(bits.ue()) + 8;
    facts.chroma_depth = int(bits.ue()) + 8;
    const uint32_t order_bits = bits.ue() + 4;
    const bool every_layer = bits.flag();
    for (uint32_t i = every_layer ? 0 : sub_layers; i <= sub_layers; ++i) {
        bits.ue();
        bits.ue();
        bits.ue();
    }
    for (int i = 0; i < 6; ++i)
        bits.ue(); // block sizes and transform depths
    if (bits.flag() && bits.flag())
        skip_hevc_scaling_lists(bits);
    bits.skip(2); // asymmetric motion partitions, sample adaptive offset
    if (bits.flag()) { // PCM
        bits.skip(8);
        bits.ue();
        bits.ue();
        bits.skip(1);
    }
    if (!skip_hevc_reference_sets(bits, bits.ue()))
        return std::nullopt;
    if (bits.flag()) { // long-term reference pictures
        const uint32_t count = bits.ue();
        if (count > 32 || order_bits > 16)
            return std::nullopt;
        bits.skip(size_t(count) * (order_bits + 1));
    }
    bits.skip(2); // temporal motion vectors, strong intra smoothing
    if (bits.flag() && !read_vui_start(bits, facts))
        return std::nullopt;
    if (bits.failed() || width > 16888 || height > 16888 || facts.chroma_format > 3)
        return std::nullopt;
    const uint32_t unit_x = facts.chroma_format == 1 || facts.chroma_format == 2 ? 2 : 1;
    const uint32_t unit_y = facts.chroma_format == 1 ? 2 : 1;
    const int64_t shown_width = int64_t(width) - int64_t(unit_x) * (window[0] + window[1]);
    const int64_t shown_height = int64_t(height) - int64_t(unit_y) * (window[2] + window[3]);
    if (shown_width <= 0 || shown_height <= 0)
        return std::nullopt;
    facts.width = int(shown_width);
    facts.height = int(shown_height);
    facts.cropped_left_or_top = window[0] != 0 || window[2] != 0;
    return facts;
}

// The one SPS of an avcC or hvcC record; none when there are several, as the
// stream could use either.
std::optional<std::pair<const uint8_t *, size_t>> only_sps(const AVCodecParameters *par)
{
    const uint8_t *x = par->extradata;
    const size_t n = par->extradata ? size_t(par->extradata_size) : 0;
    if (par->codec_id == AV_CODEC_ID_H264) {
        if (n < 8 || x[0] != 1 || (x[5] & 0x1f) != 1)
            return std::nullopt;
        const size_t length = size_t(x[6]) << 8 | x[7];
        if (8 + length > n)
            return std::nullopt;
        return std::pair{x + 8, length};
    }
    if (n < 23 || x[0] != 1)
        return std::nullopt;
    std::optional<std::pair<const uint8_t *, size_t>> sps;
    size_t i = 23;
    for (unsigned array = 0; array < x[22]; ++array) {
        if (i + 3 > n)
            return std::nullopt;
        const int type = x[i] & 0x3f;
        const size_t count = size_t(x[i + 1]) << 8 | x[i + 2];
        i += 3;
        for (size_t k = 0; k < count; ++k) {
            if (i + 2 > n)
                return std::nullopt;
            const size_t length = size_t(x[i]) << 8 | x[i + 1];
            i += 2;
            if (i + length > n)
                return std::nullopt;
            if (type == 33) {
                if (sps)
                    return std::nullopt;
                sps = std::pair{x + i, length};
            }
            i += length;
        }
    }
    return sps;
}

// The pixel format FFmpeg's decoder picks for the parameter set; none for
// the layouts it treats specially (grey, 4:4:4, unequal bit depths).
std::optional<AVPixelFormat> decoder_pixel_format(const AVCodecParameters *par, const PictureFacts &facts)
{
    if (facts.luma_depth != facts.chroma_depth || (facts.chroma_format != 1 && facts.chroma_format != 2))
        return std::nullopt;
    const bool yuv420 = facts.chroma_format == 1;
    switch (facts.luma_depth) {
    case 8: {
        // H.264 takes the range from the container when its VUI does not say;
        // HEVC calls only its own 8-bit 4:2:0 full range "J".
        const bool full = par->codec_id == AV_CODEC_ID_H264
                              ? (facts.full_range >= 0 ? facts.full_range == 1 : par->color_range == AVCOL_RANGE_JPEG)
                              : yuv420 && facts.full_range == 1;
        if (yuv420)
            return full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        return full ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P;
    }
    case 10:
        return yuv420 ? AV_PIX_FMT_YUV420P10 : AV_PIX_FMT_YUV422P10;
    case 12:
        return yuv420 ? AV_PIX_FMT_YUV420P12 : AV_PIX_FMT_YUV422P12;
    default:
        return std::nullopt;
    }
}

// Fills in from the parameter sets what the decoders would: pixel format and
// shape. False when the clip needs the decoders.
bool read_picture_header(AVStream *stream)
{
    AVCodecParameters *par = stream->codecpar;
    const auto sps = only_sps(par);
    if (!sps)
        return false;
    const std::optional<PictureFacts> facts = par->codec_id == AV_CODEC_ID_H264
                                                  ? h264_sps_facts(sps->first, sps->second)
                                                  : hevc_sps_facts(sps->first, sps->second);
    // The decoders realign a window that starts left or top of the picture;
    // a size the sample entry tells otherwise is theirs to settle too.
    if (!facts || facts->cropped_left_or_top || facts->width != par->width || facts->height != par->height)
        return false;
    const std::optional<AVPixelFormat> format = decoder_pixel_format(par, *facts);
    if (!format)
        return false;
    par->format = *format;
    if (par->sample_aspect_ratio.num <= 0 && facts->sar.num > 0 && facts->sar.den > 0)
        par->sample_aspect_ratio = facts->sar;
    return true;
}

// AAC whose configuration gives the rate and channels that decoding gives:
// not HE-AAC, whose decoder doubles the rate and may double the channels,
// nor a low rate where the extension may hide in plain AAC.
bool aac_told_by_container(const AVCodecParameters *par)
{
    if (!par->extradata || par->extradata_size < 2)
        return false;
    BitReader bits(par->extradata, size_t(par->extradata_size), 0);
    uint32_t object = bits.bits(5);
    if (object == 31)
        object = 32 + bits.bits(6);
    if (bits.bits(4) == 15)
        bits.skip(24);
    const uint32_t layout = bits.bits(4);
    static constexpr int kChannels[] = {0, 1, 2, 3, 4, 5, 6, 8};
    return !bits.failed() && object != 5 && object != 29 && layout >= 1 && layout <= 7
           && par->ch_layout.nb_channels == kChannels[layout] && par->sample_rate > 24000;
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

// What grouping and the result check both compare: how a picture or sound
// stream is shown and played.
bool same_picture_and_sound(const StreamInfo &a, const StreamInfo &b)
{
    return a.kind == b.kind && a.codec_id == b.codec_id && a.width == b.width && a.height == b.height
           && a.pixel_format == b.pixel_format && a.sar_num == b.sar_num && a.sar_den == b.sar_den
           && a.display_matrix == b.display_matrix && a.sample_rate == b.sample_rate && a.channels == b.channels;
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
        info.time_base_num = stream->time_base.num;
        info.time_base_den = stream->time_base.den;
        if (info.kind == StreamKind::Video && !info.attached_picture) {
            probe.hides_pictures = probe.hides_pictures || hides_pictures(stream);
            // The first picture stream is the one a merge keeps.
            if (std::none_of(probe.streams.begin(), probe.streams.end(),
                             [](const StreamInfo &s) { return s.kind == StreamKind::Video && !s.attached_picture; }))
                probe.must_start_group = !starts_with_refresh(context, stream);
        }
        if (info.kind == StreamKind::Data && par->codec_tag == MKTAG('t', 'm', 'c', 'd'))
            probe.has_timecode = true;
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
        if (!same_picture_and_sound(x, y) || x.attached_picture != y.attached_picture)
            return false;
        if (x.kind == StreamKind::Video && !same_frame_rate(x.frame_rate, y.frame_rate))
            return false;
        // The copy counts every part's timestamps in the first part's clock.
        if (av_cmp_q(AVRational{x.time_base_num, x.time_base_den}, AVRational{y.time_base_num, y.time_base_den}) != 0)
            return false;
        if (x.codec_id != AV_CODEC_ID_H264 && (x.extradata != y.extradata || x.codec_tag != y.codec_tag))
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
            if (!same_picture_and_sound(*x[i], *y[i]))
                return false;
        }
    }
    return true;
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
    return SkipReason::None;
}

QString skip_line(SkipReason reason, const QString &name)
{
    switch (reason) {
    case SkipReason::None:
        break;
    case SkipReason::BadName:
        return QStringLiteral("⚠️ Bỏ qua (tên tệp chứa ký tự xuống dòng): ") + quoted_name(name);
    case SkipReason::Unreadable:
        return QStringLiteral("⚠️ Bỏ qua video lỗi (không đọc được): ") + name;
    case SkipReason::DroppedStreams:
        return QStringLiteral("⚠️ Bỏ qua (có phụ đề hoặc nhiều luồng âm thanh, ghép sẽ mất dữ liệu): ") + name;
    case SkipReason::HiddenPictures:
        return QStringLiteral("⚠️ Bỏ qua (video đã cắt, có khung hình bị ẩn; ghép sẽ hiện lại phần đã cắt): ") + name;
    }
    return {};
}
