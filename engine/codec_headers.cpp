#include "codec_headers.h"

#include "bit_reader.h"

#include "ffmpeg_libraries.h"

#include <optional>
#include <utility>

namespace {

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

} // namespace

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
