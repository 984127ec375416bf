#include "join_pictures.h"

#include "lasting_threads.h"

#include <QThread>

#include "ffmpeg_libraries.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using PacketPtr = std::unique_ptr<AVPacket, void (*)(AVPacket *)>;

PacketPtr new_packet()
{
    return PacketPtr(av_packet_alloc(), [](AVPacket *packet) { av_packet_free(&packet); });
}

PacketPtr copy_of(const AVPacket *packet)
{
    PacketPtr copy = new_packet();
    if (copy && av_packet_ref(copy.get(), packet) < 0)
        copy.reset();
    return copy;
}

quint64 hash_picture(const AVFrame *frame)
{
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    const int shape[3] = {frame->width, frame->height, frame->format};
    XXH3_64bits_update(&state, shape, sizeof shape);
    const auto format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    const int planes = av_pix_fmt_count_planes(format);
    for (int plane = 0; desc && plane < planes; ++plane) {
        const int bytes = av_image_get_linesize(format, frame->width, plane);
        const bool chroma = (plane == 1 || plane == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int lines = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        if (bytes <= 0 || !frame->data[plane])
            continue;
        for (int line = 0; line < lines; ++line)
            XXH3_64bits_update(&state, frame->data[plane] + ptrdiff_t(line) * frame->linesize[plane], size_t(bytes));
    }
    return XXH3_64bits_digest(&state);
}

// A decoder of one picture stream that keeps a digest of each picture it
// gives, in the order a player gets them.
class PictureDecoder
{
public:
    // `header`, where given, is the codec header (for H.264 the parameter
    // sets) the decoder starts from instead of the stream's own.
    explicit PictureDecoder(const AVCodecParameters *par, int threads = 1, const QByteArray *header = nullptr)
    {
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        if (!codec)
            return;
        context_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        ok_ = context_ && frame_ && avcodec_parameters_to_context(context_, par) >= 0;
        if (ok_ && header) {
            av_freep(&context_->extradata);
            context_->extradata_size = 0;
            if (!header->isEmpty()) {
                const size_t size = size_t(header->size());
                context_->extradata = static_cast<uint8_t *>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
                ok_ = context_->extradata != nullptr;
                if (ok_) {
                    memcpy(context_->extradata, header->constData(), size);
                    context_->extradata_size = int(header->size());
                }
            }
        }
        // Parts are decoded side by side while ffmpeg runs, each on one
        // thread: there a pool of the decoder's own costs more than it
        // gives. The joins wait for nothing else and take what cores are
        // left (frame threads decode to the same pictures).
        if (ok_)
            context_->thread_count = threads;
        ok_ = ok_ && avcodec_open2(context_, codec, nullptr) >= 0;
    }
    ~PictureDecoder()
    {
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    PictureDecoder(const PictureDecoder &) = delete;
    PictureDecoder &operator=(const PictureDecoder &) = delete;

    bool ok() const { return ok_; }

    void decode(const AVPacket *packet)
    {
        if (!ok_)
            return;
        if (avcodec_send_packet(context_, packet) < 0)
            ++errors;
        for (;;) {
            const int got = avcodec_receive_frame(context_, frame_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0) {
                ++errors;
                return;
            }
            if (!first_following && frame_->pts != AV_NOPTS_VALUE && frame_->pts >= kFollowing)
                first_following = pictures.size();
            pictures.push_back({hash_picture(frame_),
                                (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0});
            av_frame_unref(frame_);
        }
    }

    // Gives the pictures it still holds back.
    void drain() { decode(nullptr); }

    std::vector<PictureDigest> pictures;
    int errors = 0;
    // Packets timed from kFollowing on stand for what follows the ones
    // compared; where the first picture of theirs is.
    static constexpr int64_t kFollowing = std::numeric_limits<int64_t>::max() / 2;
    std::optional<size_t> first_following;

private:
    AVCodecContext *context_ = nullptr;
    AVFrame *frame_ = nullptr;
    bool ok_ = false;
};

// A file opened for its first picture stream alone.
struct PictureFile
{
    explicit PictureFile(const QString &path)
    {
        // Without the demuxer's parsers: the decoder takes the packets as
        // stored, and a parser's context for each opening costs more than
        // the few pictures decoded here.
        AVDictionary *options = nullptr;
        av_dict_set(&options, "fflags", "noparse", 0);
        const int opened_input = avformat_open_input(&context, path.toUtf8().constData(), nullptr, &options);
        av_dict_free(&options);
        if (opened_input < 0)
            return;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            AVStream *stream = context->streams[i];
            const bool picture = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
                                 && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
            if (picture && index < 0)
                index = int(i);
            else
                stream->discard = AVDISCARD_ALL;
        }
        opened = true;
    }
    ~PictureFile() { avformat_close_input(&context); }
    PictureFile(const PictureFile &) = delete;
    PictureFile &operator=(const PictureFile &) = delete;

    const AVCodecParameters *parameters() const { return context->streams[index]->codecpar; }

    // Moves to packet `number` of the picture stream through the index, so
    // that a join late in a long result is not reached by reading every
    // packet before it. False when the index cannot say where that packet
    // is; the next packet read is then checked to be the one indexed there.
    bool seek_to(qint64 number)
    {
        AVStream *stream = context->streams[index];
        if (number <= 0 || number >= avformat_index_get_entries_count(stream))
            return false;
        const AVIndexEntry *entry = avformat_index_get_entry(stream, int(number));
        if (!entry || entry->pos < 0
            || av_seek_frame(context, index, entry->timestamp, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        first_number = number;
        first_pos = entry->pos;
        return true;
    }

    // Calls `take` with each packet of the picture stream and its number
    // until it returns false; false when reading stopped before, for a stop
    // or a read error, or when the packet read after seek_to is not the one
    // it sought.
    template<typename Take>
    bool for_each_packet(RunControl *control, Take take)
    {
        PacketPtr packet = new_packet();
        qint64 number = first_number;
        int read = 0;
        while ((read = av_read_frame(context, packet.get())) >= 0) {
            if (packet->stream_index == index && first_pos >= 0) {
                if (packet->pos != first_pos) {
                    av_packet_unref(packet.get());
                    return false;
                }
                first_pos = -1;
            }
            const bool more = packet->stream_index != index || take(number++, packet.get());
            av_packet_unref(packet.get());
            if (control && control->stop_requested())
                return false;
            if (!more)
                return true;
        }
        return read == AVERROR_EOF;
    }

    AVFormatContext *context = nullptr;
    int index = -1;
    bool opened = false;
    qint64 first_number = 0; // of the first packet for_each_packet reads
    qint64 first_pos = -1;   // where that packet must be, after seek_to
};

} // namespace

// The decoder of a part's first packets, opened while the part is read
// (a part it cannot open is undecodable), run on first use.
class PartHead
{
public:
    explicit PartHead(const AVCodecParameters *par) : decoder_(std::make_unique<PictureDecoder>(par)) {}
    bool ok() const { return decoder_ && decoder_->ok(); }
    bool take(const AVPacket *packet)
    {
        packets_.push_back(copy_of(packet));
        return packets_.back() != nullptr;
    }
    HeadPictures pictures()
    {
        std::call_once(decoded_, [this] {
            for (const PacketPtr &packet : packets_)
                decoder_->decode(packet.get());
            decoder_->drain();
            // The decoder and its pictures go: only their digests stay.
            decoded_pictures_ = {std::move(decoder_->pictures), decoder_->errors};
            decoder_.reset();
            packets_.clear();
        });
        return decoded_pictures_;
    }

private:
    std::unique_ptr<PictureDecoder> decoder_;
    std::vector<PacketPtr> packets_;
    std::once_flag decoded_;
    HeadPictures decoded_pictures_;
};

HeadPictures head_pictures(const PartPictures &part)
{
    return part.head ? part.head->pictures() : HeadPictures{};
}

struct PartPictureReader::State
{
    explicit State(PartEnds ends) : ends(ends) {}
    PartEnds ends;
    PartPictures part;
    AVCodecParameters *parameters = nullptr;
    bool copied = true; // every packet kept could be referenced
    // The last kJoinTailReach packets, with whether each is a key picture:
    // the tail starts among them.
    struct Held
    {
        qint64 number;
        bool key;
        PacketPtr packet;
    };
    std::deque<Held> recent;
    // The part's first packets from its key picture on: what follows its
    // tail in place of the next part.
    std::vector<PacketPtr> opening;
    ~State() { avcodec_parameters_free(&parameters); }
};

PartPictureReader::PartPictureReader(PartEnds ends) : state_(std::make_unique<State>(ends)) {}

PartPictureReader::~PartPictureReader() = default;

void PartPictureReader::picture_stream(const AVCodecParameters &par)
{
    State &s = *state_;
    s.part.has_pictures = true;
    s.part.header = QByteArray(reinterpret_cast<const char *>(par.extradata), par.extradata ? par.extradata_size : 0);
    // Kept for the tail's decoder, which starts once the whole part is read.
    s.parameters = avcodec_parameters_alloc();
    if (!s.parameters || avcodec_parameters_copy(s.parameters, &par) < 0)
        return;
    s.part.head = std::make_shared<PartHead>(&par);
}

void PartPictureReader::picture_packet(qint64 number, const AVPacket &packet)
{
    State &s = *state_;
    if (s.ends.head && number < kJoinHeadPackets && s.part.head)
        s.copied = s.part.head->take(&packet) && s.copied;
    if (s.ends.tail && number < kJoinHeadPackets && (!s.opening.empty() || (packet.flags & AV_PKT_FLAG_KEY)))
        s.opening.push_back(copy_of(&packet));
    if (s.ends.tail) {
        s.recent.push_back({number, (packet.flags & AV_PKT_FLAG_KEY) != 0, copy_of(&packet)});
        if (s.recent.size() > size_t(kJoinTailReach))
            s.recent.pop_front();
    }
    s.part.packets = number + 1;
}

PartPictures PartPictureReader::finish(bool read)
{
    State &s = *state_;
    PartPictures &part = s.part;
    if (!part.has_pictures) {
        part.ok = read;
        return std::move(part);
    }
    if (!read || !s.copied || !part.head || !part.head->ok())
        return std::move(part);
    if (!s.ends.head)
        part.head.reset();

    const std::deque<State::Held> &recent = s.recent;
    const qint64 latest = part.packets - std::min<qint64>(kJoinTailPackets, part.packets);
    const auto start = std::find_if(recent.rbegin(), recent.rend(),
                                    [&](const State::Held &held) { return held.key && held.number <= latest; });
    if (start != recent.rend()) {
        PictureDecoder tail(s.parameters);
        if (!tail.ok())
            return std::move(part);
        for (auto it = start.base() - 1; it != recent.end(); ++it) {
            if (!it->packet)
                return std::move(part);
            tail.decode(it->packet.get());
        }
        // In the result the next part follows, and the decoder gives the
        // pictures it holds back as later ones come. At a stream's end it
        // gives them otherwise: FFmpeg's H.264 decoder drops those of a GOP
        // it joined at a key picture that refreshes nothing (an open GOP's),
        // which the whole part shows. So the part's own first pictures follow
        // here until the decoder has given all of the tail's, and are left
        // out.
        std::vector<PacketPtr> &opening = s.opening;
        for (size_t i = 0; i < opening.size() && !tail.first_following; ++i) {
            if (!opening[i])
                return std::move(part);
            opening[i]->pts = opening[i]->dts = PictureDecoder::kFollowing + int64_t(i);
            tail.decode(opening[i].get());
        }
        tail.drain();
        if (tail.first_following)
            tail.pictures.resize(*tail.first_following);
        part.tail_start = start->number;
        part.tail = std::move(tail.pictures);
        part.tail_errors = tail.errors;
    }
    part.ok = true;
    return std::move(part);
}

PartPictures decode_part_pictures(const QString &path, PartEnds ends, RunControl *control)
{
    PictureFile file(path);
    if (!file.opened)
        return {};
    PartPictureReader reader(ends);
    if (file.index >= 0)
        reader.picture_stream(*file.parameters());
    const bool read = file.for_each_packet(control, [&](qint64 number, const AVPacket *packet) {
        reader.picture_packet(number, *packet);
        return true;
    });
    if (control && control->stop_requested()) {
        PartPictures stopped;
        stopped.stopped = true;
        return stopped;
    }
    return reader.finish(read);
}

namespace {

// Packets [begin, end) of a result's picture stream and what they must
// decode to: the part before's tail where it was decoded, then the part's
// own head.
struct Window
{
    qint64 begin = 0;
    qint64 end = 0;
    std::vector<PictureDigest> expected{};
    int allowed_errors = 0;
    int threads = 1; // of its decoder
    // The codec header of the part the window starts in.
    QByteArray header{};
};

enum class WindowOutcome { Same, Differs, Undecodable, Stopped };

// Decodes the window in the result from its first packet on, reached in
// `file` (the result opened once for all windows: each opening holds the
// index of every packet of the result) through the index or, where that
// fails, by reading from the start of a new opening.
WindowOutcome decode_window(PictureFile &file, const QString &output_path, const Window &window, RunControl *control,
                            bool seek = true)
{
    if (!file.opened || file.index < 0)
        return WindowOutcome::Differs;
    if (seek && !file.seek_to(window.begin)) {
        PictureFile from_start(output_path);
        return decode_window(from_start, output_path, window, control, false);
    }
    PictureDecoder decoder(file.parameters(), window.threads, &window.header);
    if (!decoder.ok())
        return WindowOutcome::Undecodable;
    qint64 packets = 0;
    const bool read = file.for_each_packet(control, [&](qint64 number, const AVPacket *packet) {
        packets = number + 1;
        if (number >= window.begin)
            decoder.decode(packet);
        return packets < window.end;
    });
    if (control && control->stop_requested())
        return WindowOutcome::Stopped;
    if (seek && (!read || packets < window.end)) {
        PictureFile from_start(output_path);
        return decode_window(from_start, output_path, window, control, false);
    }
    if (!read || packets < window.end)
        return WindowOutcome::Differs;
    decoder.drain();
    return decoder.pictures == window.expected && decoder.errors <= window.allowed_errors ? WindowOutcome::Same
                                                                                          : WindowOutcome::Differs;
}

} // namespace

MergeFailure compare_join_pictures(const QString &output_path, const std::vector<PartPictures> &parts,
                                   RunControl *control, int *failed_part, const std::vector<bool> &starts)
{
    int unused = -1;
    int &at = failed_part ? *failed_part : unused;
    at = -1;
    for (size_t p = 0; p < parts.size(); ++p) {
        if (!parts[p].ok) {
            at = int(p);
            return MergeFailure::PartUndecodable;
        }
    }
    if (parts.empty() || !parts.front().has_pictures)
        return MergeFailure::None;

    // The first part starts the file as it starts alone: its header is the
    // result's (compare_merged has checked it). The windows are decoded one
    // after the other from one opening of the result, each with the cores
    // that the reading of the result's packets beside them leaves; the
    // parts' first pictures that they compare with are decoded meanwhile,
    // side by side.
    const auto decoded = [&starts](size_t p) { return starts.empty() || (p < starts.size() && starts[p]); };
    const int threads = std::clamp(QThread::idealThreadCount() - 1, 1, 4);
    std::vector<Window> windows(parts.size());
    std::vector<std::optional<LastingResult<HeadPictures>>> heads(parts.size());
    qint64 start = parts.front().packets;
    for (size_t p = 1; p < parts.size(); ++p) {
        const PartPictures &part = parts[p];
        const PartPictures &before = parts[p - 1];
        const qint64 part_start = start;
        start += part.packets;
        if (!decoded(p))
            continue;
        Window &window = windows[p];
        window.begin = part_start;
        // The result's header is its first part's. A decoder that plays it
        // from the start has each part's own parameter sets from that part's
        // first packet on (compare_merged checks that they are there), but
        // one that starts at a later key picture of a part, which carries
        // none, has them only as the part alone has them: from its header.
        window.header = part.header;
        if (before.tail_start >= 0) {
            window.begin = part_start - before.packets + before.tail_start;
            window.expected = before.tail;
            window.allowed_errors = before.tail_errors;
            window.header = before.header;
        }
        window.end = part_start + std::min<qint64>(kJoinHeadPackets, part.packets);
        window.threads = threads;
        heads[p] = run_on_lasting_thread([&part] { return head_pictures(part); });
    }
    std::vector<WindowOutcome> outcomes;
    PictureFile file(output_path);
    for (size_t p = 1; p < parts.size(); ++p) {
        if (!heads[p]) {
            outcomes.push_back(WindowOutcome::Same);
            continue;
        }
        Window &window = windows[p];
        const HeadPictures head = heads[p]->get();
        window.expected.insert(window.expected.end(), head.pictures.begin(), head.pictures.end());
        window.allowed_errors += head.errors;
        outcomes.push_back(decode_window(file, output_path, window, control));
        if (outcomes.back() == WindowOutcome::Stopped)
            break;
    }
    // The window of part p + 1 is where it meets part p: the part it names
    // is the one that starts there, the first with the worst outcome.
    WindowOutcome worst = WindowOutcome::Same;
    for (size_t w = 0; w < outcomes.size(); ++w) {
        if (outcomes[w] > worst) {
            worst = outcomes[w];
            at = int(w + 1);
        }
    }
    if (worst == WindowOutcome::Stopped)
        at = -1;
    switch (worst) {
    case WindowOutcome::Same:
        return MergeFailure::None;
    case WindowOutcome::Differs:
        return MergeFailure::JoinsDiffer;
    case WindowOutcome::Undecodable:
        return MergeFailure::JoinsUndecodable;
    case WindowOutcome::Stopped:
        break;
    }
    return MergeFailure::Stopped;
}
