#include "packet_digest.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <memory>

namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

quint64 hash_bytes(const uint8_t *data, size_t size)
{
    return XXH3_64bits(data, size);
}

// Encoders may pad a NAL unit with zero bytes, and the conversion to and
// from start codes may drop them; they carry nothing the decoder reads.
size_t without_trailing_zeros(const uint8_t *nal, size_t size)
{
    while (size > 0 && nal[size - 1] == 0)
        --size;
    return size;
}

// Calls `take` for every NAL unit of an H.264 packet, either prefixed by its
// length in `length_size` bytes (the MP4 form) or, with `length_size` 0,
// behind start codes. False when the packet does not parse.
template<typename Take>
bool for_each_nal(const uint8_t *data, size_t size, int length_size, Take take)
{
    if (length_size == 0) {
        size_t i = 0;
        const auto next_start = [&](size_t from) {
            for (size_t j = from; j + 3 <= size; ++j) {
                if (data[j] == 0 && data[j + 1] == 0 && data[j + 2] == 1)
                    return j;
            }
            return size;
        };
        i = next_start(0);
        if (i == size)
            return false;
        while (i < size) {
            const size_t begin = i + 3;
            const size_t end = next_start(begin);
            take(data + begin, without_trailing_zeros(data + begin, end - begin));
            i = end;
        }
        return true;
    }
    size_t i = 0;
    while (i < size) {
        if (size - i < size_t(length_size))
            return false;
        size_t length = 0;
        for (int b = 0; b < length_size; ++b)
            length = (length << 8) | data[i + size_t(b)];
        i += size_t(length_size);
        if (length > size - i)
            return false;
        take(data + i, without_trailing_zeros(data + i, length));
        i += length;
    }
    return true;
}

// The H.264 packets of a merge differ from their parts' in one way: the
// concat demuxer turns each part into start-code form with the part's
// parameter sets put in line before its key frames, and the MP4 muxer turns
// that back into length prefixes. So the hash covers every NAL unit except
// the parameter sets, which are checked against those the part has.
class H264Packets
{
public:
    explicit H264Packets(const AVCodecParameters *par, StreamDigest &stream)
    {
        const uint8_t *x = par->extradata;
        const int n = par->extradata_size;
        if (!x || n < 7 || x[0] != 1) {
            length_size_ = 0; // start codes throughout
            return;
        }
        length_size_ = (x[4] & 3) + 1;
        // avcC: SPS count and entries, then PPS count and entries, each
        // with a two-byte length.
        int i = 5;
        for (int list = 0; list < 2 && i < n; ++list) {
            const int count = list == 0 ? (x[i] & 0x1f) : x[i];
            ++i;
            for (int k = 0; k < count && i + 2 <= n; ++k) {
                const int length = (x[i] << 8) | x[i + 1];
                i += 2;
                if (i + length > n)
                    return;
                const quint64 h = hash_bytes(x + i, without_trailing_zeros(x + i, size_t(length)));
                stream.parameter_sets.insert(h);
                stream.header_parameter_sets.insert(h);
                i += length;
            }
        }
    }

    void digest(const AVPacket &packet, StreamDigest &stream, PacketDigest &out) const
    {
        XXH3_state_t state;
        XXH3_64bits_reset(&state);
        qint64 size = 0;
        const bool parsed = for_each_nal(packet.data, size_t(packet.size), length_size_,
                                         [&](const uint8_t *nal, size_t length) {
                                             const int type = length > 0 ? (nal[0] & 0x1f) : 0;
                                             if (type == kNalSps || type == kNalPps) {
                                                 const quint64 h = hash_bytes(nal, length);
                                                 out.parameter_sets.push_back(h);
                                                 stream.parameter_sets.insert(h);
                                                 return;
                                             }
                                             const uint8_t prefix[4] = {uint8_t(length >> 24), uint8_t(length >> 16),
                                                                        uint8_t(length >> 8), uint8_t(length)};
                                             XXH3_64bits_update(&state, prefix, sizeof prefix);
                                             XXH3_64bits_update(&state, nal, length);
                                             size += qint64(length);
                                         });
        if (!parsed) {
            // Not what an H.264 track should hold: keep the bytes as they are,
            // so that only an identical packet matches.
            out.parameter_sets.clear();
            out.hash = hash_bytes(packet.data, size_t(packet.size)) ^ 0x9e3779b97f4a7c15ull;
            out.size = packet.size;
            return;
        }
        out.hash = XXH3_64bits_digest(&state);
        out.size = size;
    }

private:
    int length_size_ = 4;
};

} // namespace

MediaDigest digest_media(const QString &path, RunControl *control)
{
    MediaDigest digest;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return digest;
    const std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> closer(&context, avformat_close_input);

    // File stream index -> digest index, -1 for streams that are not read.
    std::vector<int> slot(context->nb_streams, -1);
    std::vector<std::unique_ptr<H264Packets>> h264(context->nb_streams);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream *stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            stream->discard = AVDISCARD_ALL;
            continue;
        }
        slot[i] = int(digest.streams.size());
        StreamDigest &out = digest.streams.emplace_back();
        out.kind = type == AVMEDIA_TYPE_VIDEO ? StreamKind::Video : StreamKind::Audio;
        out.codec_id = int(stream->codecpar->codec_id);
        if (stream->codecpar->codec_id == AV_CODEC_ID_H264)
            h264[i] = std::make_unique<H264Packets>(stream->codecpar, out);
        const int entries = avformat_index_get_entries_count(stream);
        out.packets.reserve(size_t(std::max(entries, 0)));
    }

    AVPacket *packet = av_packet_alloc();
    const std::unique_ptr<AVPacket *, void (*)(AVPacket **)> packet_free(&packet, av_packet_free);
    int read = 0;
    while ((read = av_read_frame(context, packet)) >= 0) {
        const int index = packet->stream_index;
        if (index >= 0 && index < int(slot.size()) && slot[size_t(index)] >= 0) {
            StreamDigest &stream = digest.streams[size_t(slot[size_t(index)])];
            PacketDigest &out = stream.packets.emplace_back();
            out.discarded = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
            if (h264[size_t(index)]) {
                h264[size_t(index)]->digest(*packet, stream, out);
            } else {
                out.hash = hash_bytes(packet->data, size_t(packet->size));
                out.size = packet->size;
            }
        }
        av_packet_unref(packet);
        if (control && control->stop_requested()) {
            digest.stopped = true;
            return digest;
        }
    }
    // A read error before the end means the file is damaged past that point.
    digest.ok = read == AVERROR_EOF;
    return digest;
}

namespace {

std::vector<const StreamDigest *> streams_of(const MediaDigest &digest, StreamKind kind)
{
    std::vector<const StreamDigest *> streams;
    for (const StreamDigest &stream : digest.streams) {
        if (stream.kind == kind)
            streams.push_back(&stream);
    }
    return streams;
}

} // namespace

QString compare_merged(const MediaDigest &output, const std::vector<MediaDigest> &parts)
{
    const QString missing = QStringLiteral("tệp kết quả thiếu dữ liệu");
    const QString differs = QStringLiteral("dữ liệu trong tệp kết quả khác video gốc");
    if (!output.ok || parts.empty())
        return missing;
    for (const MediaDigest &part : parts) {
        if (!part.ok)
            return QStringLiteral("không đọc được video gốc");
    }

    // ffmpeg may order the streams its own way: match them by kind, in
    // order within a kind.
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
        const std::vector<const StreamDigest *> merged_streams = streams_of(output, kind);
        for (const MediaDigest &part : parts) {
            if (streams_of(part, kind).size() != merged_streams.size())
                return missing;
        }
        for (size_t s = 0; s < merged_streams.size(); ++s) {
            const StreamDigest &merged = *merged_streams[s];
            // A decoder starts from the result's header and keeps the last
            // parameter sets it saw in line: each part must start with its
            // own, in line or as the header still in effect.
            bool header_in_effect = true;
            size_t next = 0;
            for (const MediaDigest &part : parts) {
                const StreamDigest &source = *streams_of(part, kind)[s];
                if (source.codec_id != merged.codec_id)
                    return differs;
                for (const PacketDigest &packet : source.packets) {
                    if (next >= merged.packets.size())
                        return missing;
                    const PacketDigest &copy = merged.packets[next++];
                    if (&packet == &source.packets.front()) {
                        const bool own_in_line = std::all_of(
                            source.header_parameter_sets.begin(), source.header_parameter_sets.end(),
                            [&](quint64 set) {
                                return std::find(copy.parameter_sets.begin(), copy.parameter_sets.end(), set)
                                       != copy.parameter_sets.end();
                            });
                        const bool own_in_header = copy.parameter_sets.empty() && header_in_effect
                                                   && source.header_parameter_sets == merged.header_parameter_sets;
                        if (!own_in_line && !own_in_header)
                            return differs;
                    }
                    if (!copy.parameter_sets.empty())
                        header_in_effect = false;
                    if (copy.hash != packet.hash || copy.size != packet.size)
                        return differs;
                    // A packet that plays in its part but that the merged file
                    // drops is missing. The other way round is the sound
                    // encoder's priming at the start of each part, which a
                    // merged file plays: nothing of the part is lost by it.
                    if (copy.discarded && !packet.discarded)
                        return missing;
                    for (quint64 set : copy.parameter_sets) {
                        if (!source.parameter_sets.contains(set))
                            return differs;
                    }
                }
            }
            if (next != merged.packets.size())
                return differs;
        }
    }
    return {};
}
