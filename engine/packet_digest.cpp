#include "packet_digest.h"

#include "side_by_side.h"

#include <algorithm>

#include "ffmpeg_libraries.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <QFile>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

quint64 hash_bytes(const uint8_t *data, size_t size)
{
    return XXH3_64bits(data, size);
}

// The middle one of `values` (not empty): what a stream usually does, where
// its first or last packets may do otherwise.
qint64 median_of(std::vector<qint64> values)
{
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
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

    // The packet's hash and size, and the parameter sets it carries in line,
    // which the caller adds to its stream's.
    void digest(const uint8_t *data, int packet_size, PacketDigest &out) const
    {
        XXH3_state_t state;
        XXH3_64bits_reset(&state);
        qint64 size = 0;
        const bool parsed = for_each_nal(data, size_t(packet_size), length_size_,
                                         [&](const uint8_t *nal, size_t length) {
                                             const int type = length > 0 ? (nal[0] & 0x1f) : 0;
                                             if (type == kNalSps || type == kNalPps) {
                                                 out.parameter_sets.push_back(hash_bytes(nal, length));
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
            out.hash = hash_bytes(data, size_t(packet_size)) ^ 0x9e3779b97f4a7c15ull;
            out.size = packet_size;
            return;
        }
        out.hash = XXH3_64bits_digest(&state);
        out.size = qint32(size); // the NAL units of one packet: no more than its size
    }

private:
    int length_size_ = 4;
};

// A finished result, read for the demuxer: the packets' bytes are not
// copied out to it one by one, but read in large windows and hashed there
// at the places the demuxer gives (hash_in_windows), which costs a third.
struct ResultFile
{
    QFile *file = nullptr;
    qint64 size = 0;
    qint64 pos = 0;
    // The mdat box's payload, where the packets lie; the demuxer's reads
    // there are left unfilled once `skip` is set.
    qint64 payload_begin = 0;
    qint64 payload_end = 0;
    bool skip = false;
};

constexpr int kResultBufferSize = 4096;
// What one thread reads at once to hash the packets in it; a larger packet
// gets a window of its own size.
constexpr qint64 kHashWindow = qint64(1) << 20;

// Why a read may be left unfilled: everything the digest takes from the
// demuxer (which packets, their places, sizes, times and flags) comes from
// the file's boxes, which lie outside the mdat payload and are always read;
// inside it lie only packets, which for these codecs the demuxer hands on
// without looking into them (read_without_looking), and whose bytes the
// digest hashes from the file at the place and size the demuxer gives,
// never from the packet. Read after ffmpeg has ended, they are the bytes a
// player reads.
int read_result(void *opaque, uint8_t *buffer, int size)
{
    auto *result = static_cast<ResultFile *>(opaque);
    if (result->pos >= result->size)
        return AVERROR_EOF;
    qint64 count = std::min<qint64>(size, result->size - result->pos);
    const bool packet_bytes = result->skip && result->pos >= result->payload_begin
                              && result->pos + count <= result->payload_end;
    if (!packet_bytes) {
        if (!result->file->seek(result->pos))
            return AVERROR(EIO);
        count = result->file->read(reinterpret_cast<char *>(buffer), count);
        if (count <= 0)
            return count == 0 ? AVERROR_EOF : AVERROR(EIO);
    }
    result->pos += count;
    return int(count);
}

int64_t seek_result(void *opaque, int64_t offset, int whence)
{
    auto *result = static_cast<ResultFile *>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return result->size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += result->pos;
        break;
    case SEEK_END:
        offset += result->size;
        break;
    default:
        return -1;
    }
    if (offset < 0)
        return -1;
    result->pos = offset;
    return offset;
}

quint32 big_endian32(const uchar *at)
{
    return (quint32(at[0]) << 24) | (quint32(at[1]) << 16) | (quint32(at[2]) << 8) | quint32(at[3]);
}

// Where the file's one top-level mdat box keeps its payload. False where
// the top-level boxes do not parse to the file's end or there is not
// exactly one mdat (a fragmented file, say).
bool find_mdat_payload(ResultFile &result)
{
    int found = 0;
    qint64 at = 0;
    while (at < result.size) {
        uchar head[16];
        const qint64 got = result.file->seek(at) ? result.file->read(reinterpret_cast<char *>(head), 16) : -1;
        if (got < 8)
            return false;
        qint64 size = big_endian32(head);
        qint64 header = 8;
        if (size == 1) {
            if (got < 16)
                return false;
            size = qint64((quint64(big_endian32(head + 8)) << 32) | big_endian32(head + 12));
            header = 16;
        }
        if (size < header || size > result.size - at)
            return false; // also size 0, "to the end": ffmpeg sets it once done
        if (std::memcmp(head + 4, "mdat", 4) == 0) {
            ++found;
            result.payload_begin = at + header;
            result.payload_end = at + size;
        }
        at += size;
    }
    return found == 1;
}

// Codecs whose packets the MP4 demuxer hands on without looking into them,
// and whose parsers would change nothing the digest takes; others' (MP3's,
// say, which are checked for a header and split anew) are read as
// digest_media reads them.
bool read_without_looking(AVCodecID codec)
{
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_AAC;
}

// A packet whose bytes are hashed once the file is read: where they lie.
struct PendingHash
{
    int stream;
    size_t packet;
    qint64 pos;
    int size;
    const H264Packets *h264;
};

void hash_packet(const uint8_t *data, int size, const H264Packets *h264, PacketDigest &out)
{
    if (h264) {
        h264->digest(data, size, out);
    } else {
        out.hash = hash_bytes(data, size_t(size));
        out.size = size;
    }
}

// Hashes `packets` (in the order of their places) from the file, reading
// it window by window. False where a read fails.
bool hash_lane(const QString &path, const PendingHash *packets, size_t count, MediaDigest &digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    std::vector<uint8_t> window;
    qint64 begin = 0, end = 0;
    for (size_t i = 0; i < count; ++i) {
        const PendingHash &packet = packets[i];
        if (packet.pos < begin || packet.pos + packet.size > end) {
            const qint64 want = std::max<qint64>(kHashWindow, packet.size);
            window.resize(size_t(want));
            if (!file.seek(packet.pos))
                return false;
            const qint64 got = file.read(reinterpret_cast<char *>(window.data()), want);
            if (got < packet.size)
                return false;
            begin = packet.pos;
            end = packet.pos + got;
        }
        hash_packet(window.data() + (packet.pos - begin), packet.size, packet.h264,
                    digest.streams[size_t(packet.stream)].packets[packet.packet]);
    }
    return true;
}

// The packets' hashes, on up to four threads, each over its own stretch of
// the file: hashing and copying are what cost most here.
bool hash_in_windows(const QString &path, std::vector<PendingHash> &pending, MediaDigest &digest)
{
    std::stable_sort(pending.begin(), pending.end(),
                     [](const PendingHash &a, const PendingHash &b) { return a.pos < b.pos; });
    const size_t lanes = size_t(std::clamp(QThread::idealThreadCount(), 1, 4));
    qint64 total = 0;
    for (const PendingHash &packet : pending)
        total += packet.size;
    std::vector<std::function<bool()>> tasks;
    size_t begin = 0;
    qint64 done = 0;
    for (size_t lane = 1; lane <= lanes && begin < pending.size(); ++lane) {
        // Lanes of about equal bytes, the last one taking what is left.
        size_t end = begin;
        const qint64 goal = total * qint64(lane) / qint64(lanes);
        while (end < pending.size() && (done < goal || lane == lanes))
            done += pending[end++].size;
        tasks.push_back([&path, &pending, &digest, begin, end] {
            return hash_lane(path, pending.data() + begin, end - begin, digest);
        });
        begin = end;
    }
    const std::vector<bool> hashed = run_side_by_side(tasks);
    return std::all_of(hashed.begin(), hashed.end(), [](bool ok) { return ok; });
}

// digest_media, reading through `result` when given. `unread` is set where
// the file could not be read so; the digest is then not to be used.
MediaDigest digest_file(const QString &path, RunControl *control, PictureTap *tap, ResultFile *result,
                        bool *unread = nullptr)
{
    MediaDigest digest;
    AVIOContext *io = nullptr;
    const auto io_free = qScopeGuard([&io] {
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    });
    AVFormatContext *context = nullptr;
    if (result) {
        auto *buffer = static_cast<uint8_t *>(av_malloc(kResultBufferSize));
        io = buffer ? avio_alloc_context(buffer, kResultBufferSize, 0, result, read_result, nullptr, seek_result)
                    : nullptr;
        context = io ? avformat_alloc_context() : nullptr;
        if (!context) {
            if (!io)
                av_freep(&buffer);
            *unread = true;
            return digest;
        }
        context->pb = io;
        // No parser looks into the packets: for the codecs read so
        // (read_without_looking) the MP4 demuxer gives every packet's
        // times, duration and flags from the file's boxes, and their
        // parsers would only add key-picture flags, which the digest does
        // not take (tst_group_merge's result_read_in_windows compares both
        // readings).
        context->flags |= AVFMT_FLAG_NOPARSE;
    }
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        if (result)
            *unread = true;
        return digest;
    }
    const std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> closer(&context, avformat_close_input);

    // File stream index -> digest index, -1 for streams that are not read.
    std::vector<int> slot(context->nb_streams, -1);
    std::vector<std::unique_ptr<H264Packets>> h264(context->nb_streams);
    int tapped = -1;
    bool as_stored = true;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream *stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (tap && tapped < 0 && type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            tapped = int(i);
            tap->picture_stream(*stream->codecpar);
        }
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            stream->discard = AVDISCARD_ALL;
            continue;
        }
        as_stored = as_stored && read_without_looking(stream->codecpar->codec_id);
        slot[i] = int(digest.streams.size());
        StreamDigest &out = digest.streams.emplace_back();
        out.kind = type == AVMEDIA_TYPE_VIDEO ? StreamKind::Video : StreamKind::Audio;
        out.codec_id = int(stream->codecpar->codec_id);
        out.time_base_num = stream->time_base.num;
        out.time_base_den = stream->time_base.den;
        if (stream->codecpar->codec_id == AV_CODEC_ID_H264)
            h264[i] = std::make_unique<H264Packets>(stream->codecpar, out);
        const int entries = avformat_index_get_entries_count(stream);
        out.packets.reserve(size_t(std::max(entries, 0)));
    }
    if (result && !as_stored) {
        *unread = true; // read as digest_media reads it, with parsers
        return digest;
    }
    // Parts and results alike take every duration from the file alone:
    // where it gives none (MP4's pictures that are reordered), FFmpeg would
    // guess one from a frame rate that it finds in a parser's headers or in
    // regular sample times, which a part has and its copy in a result may
    // not (a result read without parsers, or one whose parts are timed
    // apart). durations_as_played then fills them in the same way for both.
    if (as_stored)
        context->flags |= AVFMT_FLAG_NOFILLIN;
    if (result)
        result->skip = true;

    AVPacket *packet = av_packet_alloc();
    const std::unique_ptr<AVPacket *, void (*)(AVPacket **)> packet_free(&packet, av_packet_free);
    std::vector<PendingHash> pending;
    int read = 0;
    qint64 tapped_packets = 0;
    while ((read = av_read_frame(context, packet)) >= 0) {
        const int index = packet->stream_index;
        if (index == tapped)
            tap->picture_packet(tapped_packets++, *packet);
        if (index >= 0 && index < int(slot.size()) && slot[size_t(index)] >= 0) {
            StreamDigest &stream = digest.streams[size_t(slot[size_t(index)])];
            PacketDigest &out = stream.packets.emplace_back();
            out.discarded = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
            out.pts = packet->pts == AV_NOPTS_VALUE ? kNoTime : packet->pts;
            out.dts = packet->dts == AV_NOPTS_VALUE ? kNoTime : packet->dts;
            out.duration = packet->duration;
            if (!result) {
                hash_packet(packet->data, packet->size, h264[size_t(index)].get(), out);
            } else if (packet->pos < 0 || packet->pos > result->size - packet->size) {
                *unread = true;
                return digest;
            } else {
                pending.push_back({slot[size_t(index)], stream.packets.size() - 1, packet->pos, packet->size,
                                   h264[size_t(index)].get()});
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
    if (result && !hash_in_windows(path, pending, digest)) {
        *unread = true;
        return digest;
    }
    for (StreamDigest &stream : digest.streams) {
        for (const PacketDigest &out : stream.packets) {
            for (quint64 set : out.parameter_sets)
                stream.parameter_sets.insert(set);
        }
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (slot[i] < 0)
            continue;
        const AVStream *stream = context->streams[i];
        const qint64 end = stream->duration > 0 && stream->start_time != AV_NOPTS_VALUE
                               ? stream->start_time + stream->duration
                               : kNoTime;
        durations_as_played(digest.streams[size_t(slot[i])], end);
    }

    // The sound an edit list hides at the start is the encoder's priming as
    // long as it is no longer than any encoder primes: 2112 samples (Apple's
    // AAC; FFmpeg's primes 1024). A merged file plays it, as the start of a
    // part needs no edit list there; what it decodes to is the encoder's
    // warm-up, not sound of the clip. Hidden sound longer than that is a cut
    // (the clip was trimmed with a stream copy) and must not play.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (slot[i] < 0 || context->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        StreamDigest &stream = digest.streams[size_t(slot[i])];
        const int rate = context->streams[i]->codecpar->sample_rate;
        if (rate <= 0)
            continue;
        const int64_t longest = av_rescale_q(2112, AVRational{1, rate}, context->streams[i]->time_base);
        int64_t hidden = 0;
        qint64 count = 0;
        while (size_t(count) < stream.packets.size() && stream.packets[size_t(count)].discarded) {
            hidden += stream.packets[size_t(count)].duration;
            ++count;
        }
        stream.priming_packets = hidden <= longest ? count : 0;
    }
    return digest;
}

} // namespace

MediaDigest digest_media(const QString &path, RunControl *control, PictureTap *tap)
{
    return digest_file(path, control, tap, nullptr);
}

MediaDigest digest_result(const QString &path, RunControl *control)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        ResultFile result{.file = &file, .size = file.size()};
        bool unread = false;
        if (find_mdat_payload(result)) {
            MediaDigest digest = digest_file(path, control, nullptr, &result, &unread);
            if (!unread)
                return digest;
        }
    }
    return digest_media(path, control);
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

namespace {

// Exact time on a clock shared by two streams: a value in either's time base
// scaled to the product of their denominators. Wide enough for hours at any
// time base a file can have.
using Wide = __int128;

struct SharedClock
{
    Wide merged_scale;
    Wide part_scale;
    double den;
    Wide merged(qint64 value) const { return Wide(value) * merged_scale; }
    Wide part(qint64 value) const { return Wide(value) * part_scale; }
    double seconds(Wide value) const { return double(value) / den; }
    // The coarser of the two clocks' ticks: what rounding into the other
    // may take off.
    Wide tick() const { return std::max(merged_scale, part_scale); }
};

SharedClock shared_clock(const StreamDigest &merged, const StreamDigest &part)
{
    const Wide md = std::max(merged.time_base_den, 1), pd = std::max(part.time_base_den, 1);
    return {Wide(merged.time_base_num) * pd, Wide(part.time_base_num) * md, double(md * pd)};
}

// How long the part shows one picture, in seconds: the step in which a join
// may move its streams. A clip without pictures steps by sound packets.
double picture_duration(const MediaDigest &part)
{
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
        for (const StreamDigest &stream : part.streams) {
            if (stream.kind != kind || stream.time_base_den <= 0)
                continue;
            // The median: the first picture of a fragmented recording may
            // last longer than the rest.
            std::vector<qint64> durations;
            for (const PacketDigest &packet : stream.packets) {
                if (!packet.discarded && packet.duration > 0)
                    durations.push_back(packet.duration);
            }
            if (durations.empty())
                continue;
            return double(median_of(std::move(durations))) * stream.time_base_num / stream.time_base_den;
        }
    }
    return 0;
}

// When a stream plays, in seconds: from its first shown packet to the end
// of its last.
struct Span
{
    double start = 0;
    double end = 0;
    bool known = false;
};

Span span_of(const StreamDigest &stream)
{
    Span span;
    if (stream.time_base_den <= 0)
        return span;
    const double unit = double(stream.time_base_num) / stream.time_base_den;
    for (const PacketDigest &packet : stream.packets) {
        if (packet.discarded || packet.pts == kNoTime)
            continue;
        const double start = double(packet.pts) * unit;
        const double end = double(packet.pts + std::max<qint64>(packet.duration, 0)) * unit;
        span.start = span.known ? std::min(span.start, start) : start;
        span.end = span.known ? std::max(span.end, end) : end;
        span.known = true;
    }
    return span;
}

// The part as a whole plays from the earliest start to the latest end of
// its pictures and sound.
Span span_of(const MediaDigest &part)
{
    Span whole;
    for (const StreamDigest &stream : part.streams) {
        const Span span = span_of(stream);
        if (!span.known)
            continue;
        whole.start = whole.known ? std::min(whole.start, span.start) : span.start;
        whole.end = whole.known ? std::max(whole.end, span.end) : span.end;
        whole.known = true;
    }
    return whole;
}

// How much longer than in the part its last packet of a stream may last in
// the result: played back to back, the part's last picture stays while its
// sound runs on, and until the next part's own first picture, which may
// come after that part's sound has started.
double join_slack(const StreamDigest &stream, const MediaDigest &part, const StreamDigest *next_stream,
                  const MediaDigest *next_part)
{
    double slack = 0;
    if (const Span own = span_of(stream), whole = span_of(part); own.known && whole.known)
        slack += whole.end - own.end;
    if (next_stream && next_part) {
        if (const Span own = span_of(*next_stream), whole = span_of(*next_part); own.known && whole.known)
            slack += own.start - whole.start;
    }
    return std::max(slack, 0.0);
}

} // namespace

void durations_as_played(StreamDigest &stream, qint64 end)
{
    std::vector<PacketDigest> &packets = stream.packets;
    stream.durations_given = std::any_of(packets.begin(), packets.end(),
                                         [](const PacketDigest &packet) { return packet.duration > 0; });
    // Shown in the order of their presentation times, each until the next;
    // decode times, which a muxer nudges to keep them rising, only where
    // a packet has none.
    std::vector<size_t> shown;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].pts != kNoTime)
            shown.push_back(i);
        else if (i + 1 < packets.size() && packets[i].dts != kNoTime && packets[i + 1].dts != kNoTime
                 && packets[i + 1].dts > packets[i].dts)
            packets[i].duration = packets[i + 1].dts - packets[i].dts;
    }
    std::stable_sort(shown.begin(), shown.end(), [&](size_t a, size_t b) { return packets[a].pts < packets[b].pts; });
    for (size_t k = 0; k + 1 < shown.size(); ++k) {
        PacketDigest &packet = packets[shown[k]];
        if (const qint64 next = packets[shown[k + 1]].pts; next > packet.pts)
            packet.duration = next - packet.pts;
    }
    if (shown.empty())
        return;
    PacketDigest &last = packets[shown.back()];
    if (last.duration > 0)
        return;
    // A last picture the file gives no duration lasts one picture, the
    // stream's usual step between two, as FFmpeg's guess from the frame rate
    // had it: the end of the stream is no measure of it, as FFmpeg 4.1's
    // copies count it from the first decode time and not the first shown.
    if (stream.kind == StreamKind::Video && shown.size() > 1) {
        std::vector<qint64> steps;
        for (size_t k = 0; k + 1 < shown.size(); ++k) {
            if (const qint64 step = packets[shown[k]].duration; step > 0)
                steps.push_back(step);
        }
        if (!steps.empty()) {
            last.duration = median_of(std::move(steps));
            return;
        }
    }
    if (end != kNoTime && end > last.pts)
        last.duration = end - last.pts;
}

namespace {

// compare_merged, with `at` the part being compared when it fails.
MergeFailure compare_parts(const MediaDigest &output, const std::vector<MediaDigest> &parts, int &at)
{
    constexpr MergeFailure missing = MergeFailure::ResultMissesData;
    constexpr MergeFailure differs = MergeFailure::ResultDiffers;
    constexpr MergeFailure shows_cut = MergeFailure::ShowsCut;
    constexpr MergeFailure retimed = MergeFailure::Retimed;
    constexpr MergeFailure out_of_sync = MergeFailure::OutOfSync;
    if (!output.ok || parts.empty())
        return missing;
    for (size_t p = 0; p < parts.size(); ++p) {
        at = int(p);
        if (!parts[p].ok)
            return MergeFailure::PartUnreadable;
    }
    at = -1;
    std::vector<double> picture_durations;
    for (const MediaDigest &part : parts)
        picture_durations.push_back(picture_duration(part));
    // Per part, where its pictures and its sound moved to in the result.
    std::vector<std::optional<double>> picture_shift(parts.size()), sound_shift(parts.size());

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
            for (size_t p = 0; p < parts.size(); ++p) {
                at = int(p);
                const StreamDigest &source = *streams_of(parts[p], kind)[s];
                if (source.codec_id != merged.codec_id)
                    return differs;
                const SharedClock clock = shared_clock(merged, source);
                // Packets last until the next one is shown
                // (durations_as_played), and the last one of a part until
                // the next part starts: together they must last as long as
                // the part's, within a picture and what playing the two
                // parts back to back adds at the join (join_slack).
                Wide lasts = 0, lasted = 0;
                std::optional<Wide> shift;
                for (size_t i = 0; i < source.packets.size(); ++i) {
                    const PacketDigest &packet = source.packets[i];
                    if (next >= merged.packets.size())
                        return missing;
                    const PacketDigest &copy = merged.packets[next++];
                    if (i == 0) {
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
                    // drops is missing.
                    if (copy.discarded && !packet.discarded)
                        return missing;
                    for (quint64 set : copy.parameter_sets) {
                        if (!source.parameter_sets.contains(set))
                            return differs;
                    }
                    if (packet.discarded) {
                        // What the part hides must stay hidden: a trimmed
                        // clip's cut-away pictures and sound. Only the sound
                        // encoder's priming plays in a merged file.
                        if (!copy.discarded && !(kind == StreamKind::Audio && qint64(i) < source.priming_packets))
                            return shows_cut;
                        continue;
                    }
                    if ((packet.pts == kNoTime) != (copy.pts == kNoTime)
                        || (packet.dts == kNoTime) != (copy.dts == kNoTime))
                        return retimed;
                    if (packet.pts != kNoTime) {
                        const Wide moved = clock.merged(copy.pts) - clock.part(packet.pts);
                        if (!shift)
                            shift = moved;
                        if (moved != *shift)
                            return retimed;
                    }
                    // Decode times only order the decoding: the muxer may move
                    // them, never past the time a picture is shown.
                    if (copy.dts != kNoTime && copy.pts != kNoTime && copy.dts > copy.pts)
                        return retimed;
                    // The last packet of a result that gives none of its
                    // durations lasts as in its part (durations_as_played).
                    const bool told = copy.duration > 0 || merged.durations_given;
                    lasts += told ? clock.merged(copy.duration) : clock.part(packet.duration);
                    lasted += clock.part(packet.duration);
                    // The result's sound ends where the part's does: a last
                    // packet that lasts less (none at all, as after a
                    // fragmented part whose last one FFmpeg reads so) cuts
                    // the part's end off for any player that goes by the
                    // track's length. A last picture may be cut to the
                    // sound's end: it stays on screen to the end all the same.
                    if (told && kind == StreamKind::Audio && p + 1 == parts.size() && i + 1 == source.packets.size() && packet.duration > 0
                        && clock.merged(copy.duration) + clock.tick() < clock.part(packet.duration))
                        return retimed;
                }
                const bool last_part = p + 1 == parts.size();
                const double slack = join_slack(source, parts[p], last_part ? nullptr : streams_of(parts[p + 1], kind)[s],
                                                last_part ? nullptr : &parts[p + 1]);
                if (std::abs(clock.seconds(lasts - lasted)) > picture_durations[p] + slack + 1e-9)
                    return retimed;
                if (shift && s == 0) {
                    std::optional<double> &moved = kind == StreamKind::Video ? picture_shift[p] : sound_shift[p];
                    moved = clock.seconds(*shift);
                }
            }
            at = -1;
            if (next != merged.packets.size())
                return differs;
        }
    }
    // Pictures and sound of a part start together as they did alone.
    for (size_t p = 0; p < parts.size(); ++p) {
        at = int(p);
        if (picture_shift[p] && sound_shift[p]
            && std::abs(*picture_shift[p] - *sound_shift[p]) > picture_durations[p] + 1e-9)
            return out_of_sync;
    }
    return MergeFailure::None;
}

} // namespace

MergeFailure compare_merged(const MediaDigest &output, const std::vector<MediaDigest> &parts, int *failed_part)
{
    int at = -1;
    const MergeFailure failure = compare_parts(output, parts, at);
    if (failed_part)
        *failed_part = failure == MergeFailure::None ? -1 : at;
    return failure;
}

bool same_decoder_input(const MediaDigest &output, const std::vector<MediaDigest> &parts, size_t part, qint64 count)
{
    const std::vector<const StreamDigest *> merged = streams_of(output, StreamKind::Video);
    if (merged.size() != 1 || part >= parts.size())
        return false;
    // Where the part starts in the result: compare_merged matched packet
    // for packet, part after part.
    size_t first = 0;
    for (size_t p = 0; p <= part; ++p) {
        const std::vector<const StreamDigest *> own = streams_of(parts[p], StreamKind::Video);
        if (own.size() != 1)
            return false;
        if (p < part)
            first += own.front()->packets.size();
    }
    const StreamDigest &source = *streams_of(parts[part], StreamKind::Video).front();
    const size_t packets = std::min(source.packets.size(), size_t(std::max<qint64>(count, 0)));
    if (first + packets > merged.front()->packets.size())
        return false;
    for (size_t i = 0; i < packets; ++i) {
        const PacketDigest &own = source.packets[i];
        const PacketDigest &copy = merged.front()->packets[first + i];
        if (!own.parameter_sets.empty() || copy.hash != own.hash || copy.size != own.size)
            return false;
        for (quint64 set : copy.parameter_sets) {
            if (!source.header_parameter_sets.contains(set))
                return false;
        }
    }
    return true;
}
