/*
 * Decodes the picture stream of a video and writes it again at a constant rate, as raw UYVY
 * pictures in a fragmented MOV built in memory and handed on in pieces. A decoded picture is held
 * until the next one arrives, since only then is it known how many output slots it fills; it is
 * scaled, turned and packed when it fills at least one. The slot counting is shared by the feed
 * and by the function that only lists the picks, so both choose the same pictures. The start time
 * is reported once, before any piece is written, because the MOV's own times begin at zero.
 */
#include "picture_feed.h"

#include "ffmpeg_libraries.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

// The fps filter's cursor: the next slot to fill, and whether a picture is
// held to fill it.
struct Slots
{
    bool holding = false;
    // Once a picture is held, this only grows: a picture timed before it adds no slots and does
    // not move it back.
    int64_t next = 0;
};

// How many slots the picture held fills before one at `slot` takes its
// place; the first picture starts the slots.
int64_t shown_before(Slots &cursor, int64_t slot)
{
    // The first picture only sets where the slots begin. With pictures at slots 5, 7, 7 and 10,
    // the calls return 0, 2, 0 and 3: the first fills slots 5 and 6, the second is dropped, and
    // the third fills 7 to 9.
    if (!cursor.holding) {
        cursor.holding = true;
        cursor.next = slot;
        return 0;
    }
    // The clamp covers a picture whose slot lies behind the cursor, as out-of-order times would
    // give: the held one then fills nothing.
    const int64_t shown = std::max<int64_t>(0, slot - cursor.next);
    cursor.next += shown;
    return shown;
}

bool four_two_two(int pixel_format)
{
    return pixel_format == AV_PIX_FMT_YUV422P || pixel_format == AV_PIX_FMT_YUVJ422P;
}

// A MOV piece is handed over once this much is written.
constexpr qsizetype kPieceBytes = qsizetype(1) << 20;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
// The muxer's write callback, whose data argument is const from libavformat 61 on. It appends to
// the QByteArray given as the opaque pointer and reports the whole size as taken, so the muxer
// sees no short write.
int collect(void *opaque, const uint8_t *data, int size)
#else
int collect(void *opaque, uint8_t *data, int size)
#endif
{
    static_cast<QByteArray *>(opaque)->append(reinterpret_cast<const char *>(data), size);
    return size;
}

// One plane of the scaled picture (w x h) turned upright into `dst`.
void turn_plane(const uint8_t *src, int src_stride, int w, int h, int turn, uint8_t *dst, int dst_stride)
{
    // A quarter turn swaps the sides, so the loops run over the turned size and look up the source
    // pixel for each target one. For a 4 x 2 plane at 90 degrees the target is 2 x 4, and its top
    // left pixel comes from row 1, column 0, the source's bottom left.
    const int dw = turn % 180 ? h : w, dh = turn % 180 ? w : h;
    for (int y = 0; y < dh; ++y) {
        uint8_t *row = dst + ptrdiff_t(y) * dst_stride;
        switch (turn) {
        case 90: // transpose=clock
            for (int x = 0; x < dw; ++x)
                row[x] = src[ptrdiff_t(h - 1 - x) * src_stride + y];
            break;
        case 180: {
            const uint8_t *from = src + ptrdiff_t(h - 1 - y) * src_stride;
            for (int x = 0; x < dw; ++x)
                row[x] = from[w - 1 - x];
            break;
        }
        case 270: // transpose=cclock
            for (int x = 0; x < dw; ++x)
                row[x] = src[ptrdiff_t(x) * src_stride + (w - 1 - y)];
            break;
        default:
            std::memcpy(row, src + ptrdiff_t(y) * src_stride, size_t(w));
        }
    }
}

// The pictures as the target shows them: scaled (bicubic, as ffmpeg's scale
// filter by default) into the target's planar pixels, range and all, turned
// into a box of black, then packed as UYVY, the 8-bit YUV a MOV carries raw
// (4:2:0 chroma rows twice each).
struct Painter
{
    FeedShape shape;
    SwsContext *scaler = nullptr;
    // What the scaler was built for. The format starts at -1, and a picture that differs in any of
    // the three makes paint build a new scaler.
    int from_width = 0, from_height = 0, from_format = -1;
    int chroma_rows = 1; // log2 of the luma rows to a chroma row: 1 for 4:2:0, 0 for 4:2:2
    std::vector<uint8_t> scaled[3];
    int scaled_stride[3] = {};
    // Kept from picture to picture: paint overwrites only the picture's rectangle, so the black
    // around it is laid down once, in the constructor.
    std::vector<uint8_t> box[3];
    std::vector<uint8_t> packed;

    explicit Painter(const FeedShape &s) : shape(s)
    {
        chroma_rows = four_two_two(shape.pixel_format) ? 0 : 1;
        const bool full_range = full_range_pixels(shape.pixel_format);
        const int cw = shape.box_width / 2, ch = shape.box_height >> chroma_rows;
        // Black is luma 0 in full range and 16 in limited range; chroma 128 is neutral in both.
        box[0].assign(size_t(shape.box_width) * size_t(shape.box_height), full_range ? 0 : 16);
        box[1].assign(size_t(cw) * size_t(ch), 128);
        box[2].assign(size_t(cw) * size_t(ch), 128);
        packed.resize(size_t(shape.box_width) * 2 * size_t(shape.box_height));
    }
    // The scaler is owned here through a raw pointer, so a Painter must not be copied.
    ~Painter() { sws_freeContext(scaler); }

    // Sideways, 4:2:2's chroma is half the stored picture's rows (4:4:0),
    // which the turn makes half its columns.
    AVPixelFormat scaled_format(bool sideways) const
    {
        if (!sideways || chroma_rows != 0)
            return AVPixelFormat(shape.pixel_format);
        return full_range_pixels(shape.pixel_format) ? AV_PIX_FMT_YUVJ440P : AV_PIX_FMT_YUV440P;
    }

    // Leaves the finished picture in `packed`, which stays valid until the next call. False when
    // the scaler cannot be made or does not yield every row; `packed` then still has its earlier
    // bytes.
    bool paint(const AVFrame *frame)
    {
        const bool sideways = shape.turn % 180 != 0;
        // The shape gives the size after turning, so a sideways picture is scaled with the sides
        // swapped. A 1080 x 1920 target in 4:2:2 is scaled to 1920 x 1080 with chroma of 1920 x
        // 540, which the turn makes 540 x 1920: half the columns and all the rows, as 4:2:2 needs.
        const int sw = sideways ? shape.height : shape.width, sh = sideways ? shape.width : shape.height;
        // Turned sideways, the stored picture's chroma rows become columns:
        // it is scaled with the chroma the box has in either direction.
        const int rows_below = sideways ? 1 : chroma_rows, columns_right = sideways ? chroma_rows : 1;
        if (!scaler || frame->width != from_width || frame->height != from_height || frame->format != from_format) {
            sws_freeContext(scaler);
            scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), sw, sh,
                                    scaled_format(sideways), SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!scaler)
                return false;
            from_width = frame->width;
            from_height = frame->height;
            from_format = frame->format;
            for (int p = 0; p < 3; ++p) {
                // Rows are stored without padding, so the stride is the plane's width.
                scaled_stride[p] = p == 0 ? sw : sw >> columns_right;
                scaled[p].resize(size_t(scaled_stride[p]) * size_t(p == 0 ? sh : sh >> rows_below));
            }
        }
        uint8_t *planes[3] = {scaled[0].data(), scaled[1].data(), scaled[2].data()};
        if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, scaled_stride) != sh)
            return false;
        for (int p = 0; p < 3; ++p) {
            const int across = p == 0 ? 0 : columns_right, down = p == 0 ? 0 : rows_below;
            const int stride = p == 0 ? shape.box_width : shape.box_width / 2;
            // The chroma offsets are halved with the planes, so the picture's offsets and sizes
            // must be even in each subsampled direction for chroma to sit exactly under its luma.
            const int x = p == 0 ? shape.x : shape.x / 2, y = p == 0 ? shape.y : shape.y >> chroma_rows;
            turn_plane(planes[p], scaled_stride[p], sw >> across, sh >> down, shape.turn,
                       box[p].data() + ptrdiff_t(y) * stride + x, stride);
        }
        const int cw = shape.box_width / 2;
        for (int y = 0; y < shape.box_height; ++y) {
            const uint8_t *luma = box[0].data() + ptrdiff_t(y) * shape.box_width;
            const uint8_t *u = box[1].data() + ptrdiff_t(y >> chroma_rows) * cw;
            // For 4:2:0, luma rows 0 and 1 both read chroma row 0, rows 2 and 3 read row 1; for
            // 4:2:2 the shift is zero and each row has its own.
            const uint8_t *v = box[2].data() + ptrdiff_t(y >> chroma_rows) * cw;
            uint8_t *out = packed.data() + ptrdiff_t(y) * shape.box_width * 2;
            for (int x = 0; x < cw; ++x) {
                // Four bytes carry two pixels, in the order U, Y, V, Y, which makes a packed row
                // twice the box width in bytes.
                out[4 * x] = u[x];
                out[4 * x + 1] = luma[2 * x];
                out[4 * x + 2] = v[x];
                out[4 * x + 3] = luma[2 * x + 1];
            }
        }
        return true;
    }
};

// Owns the output side. The AVIO context keeps the address of `pending`, so a Muxer must stay
// where it is once opened.
struct Muxer
{
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVStream *stream = nullptr;
    QByteArray pending;
    ~Muxer()
    {
        if (format)
            avformat_free_context(format);
        if (io) {
            // A custom AVIO context is not freed with the format context, nor its buffer with it.
            // The buffer is taken from the context because libavformat may have replaced the one
            // first allocated.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// `first` is the source's first picture, whose colour tags the pictures
// keep, as they do through ffmpeg's filters; the range is the target's,
// which a MOV does not carry.
bool open_muxer(Muxer &muxer, const FeedShape &shape, const AVFrame *first)
{
    if (avformat_alloc_output_context2(&muxer.format, nullptr, "mov", nullptr) < 0 || !muxer.format)
        return false;
    constexpr int kBuffer = 1 << 16;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
    if (!buffer)
        return false;
    muxer.io = avio_alloc_context(buffer, kBuffer, 1, &muxer.pending, nullptr, collect, nullptr);
    if (!muxer.io) {
        // No context has taken the buffer yet, so it is freed here; whatever else a failed opening
        // leaves behind goes with the Muxer's destructor.
        av_freep(&buffer);
        return false;
    }
    muxer.format->pb = muxer.io;
    muxer.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    muxer.stream = avformat_new_stream(muxer.format, nullptr);
    if (!muxer.stream)
        return false;
    AVCodecParameters *par = muxer.stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->format = AV_PIX_FMT_UYVY422;
    par->width = shape.box_width;
    par->height = shape.box_height;
    par->sample_aspect_ratio = {1, 1};
    par->color_range = full_range_pixels(shape.pixel_format) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    par->color_primaries = first->color_primaries;
    par->color_trc = first->color_trc;
    par->color_space = first->colorspace;
    // Only a wish: writing the header may choose another time base, so packet times are later
    // converted to whatever the stream then has.
    muxer.stream->time_base = {shape.rate_den, shape.rate_num};
    muxer.stream->avg_frame_rate = {shape.rate_num, shape.rate_den};
    AVDictionary *options = nullptr;
    // Written as it goes: ffmpeg reads it from a pipe, which cannot seek.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
    const int written = avformat_write_header(muxer.format, &options);
    av_dict_free(&options);
    return written >= 0;
}

} // namespace

// The layouts Painter can handle: it treats anything that is not 4:2:2 as 4:2:0, so a shape's
// pixel format has to be one of these.
bool feed_carries(int pixel_format)
{
    return pixel_format == AV_PIX_FMT_YUV420P || pixel_format == AV_PIX_FMT_YUVJ420P || four_two_two(pixel_format);
}

bool full_range_pixels(int pixel_format)
{
    return pixel_format == AV_PIX_FMT_YUVJ420P || pixel_format == AV_PIX_FMT_YUVJ422P
           || pixel_format == AV_PIX_FMT_YUVJ444P || pixel_format == AV_PIX_FMT_YUVJ440P
           || pixel_format == AV_PIX_FMT_YUVJ411P;
}

// Gives, for each output slot from the first picture's on, the index of the picture shown there.
// Slots 5, 7, 7, 10 with the end at 12 give 0, 0, 2, 2, 2, 3, 3: a picture's arrival settles how
// often the one before it is shown, and the end settles the last.
std::vector<int> picked_pictures(const std::vector<int64_t> &slot_of, int64_t end)
{
    std::vector<int> shown;
    Slots cursor;
    for (size_t i = 0; i < slot_of.size(); ++i)
        shown.insert(shown.end(), size_t(shown_before(cursor, slot_of[i])), int(i) - 1);
    if (!slot_of.empty())
        shown.insert(shown.end(), size_t(shown_before(cursor, end)), int(slot_of.size()) - 1);
    return shown;
}

// Returns a message on failure. An empty string means that the feed was completed or that it was
// stopped, by the control or by `write` returning false; the result does not tell these apart.
QString feed_pictures(const QString &path, const FeedShape &shape, const std::function<void(double)> &begin,
                      const std::function<bool(QByteArray)> &write, RunControl *control)
{
    const QString undecodable = QStringLiteral("không giải mã được hình của video gốc");
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return QStringLiteral("không mở được video gốc");
    // Frees everything on each way out. It is declared before the painter and the muxer, so it is
    // destroyed after them, and the free calls accept members that are still null.
    struct Closer
    {
        AVFormatContext *&format;
        AVCodecContext *decoder = nullptr;
        AVFrame *frame = nullptr, *held = nullptr;
        AVPacket *packet = nullptr;
        ~Closer()
        {
            av_packet_free(&packet);
            av_frame_free(&held);
            av_frame_free(&frame);
            avcodec_free_context(&decoder);
            avformat_close_input(&format);
        }
    } closer{format};
    if (avformat_find_stream_info(format, nullptr) < 0)
        return undecodable;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return undecodable;
    const AVStream *stream = format->streams[video];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    closer.decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!closer.decoder)
        return undecodable;
    AVCodecContext *decoder = closer.decoder;
    avcodec_parameters_to_context(decoder, stream->codecpar);
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = std::clamp(QThread::idealThreadCount(), 1, 8);
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        return undecodable;
    closer.frame = av_frame_alloc();
    closer.held = av_frame_alloc();
    closer.packet = av_packet_alloc();
    if (!closer.frame || !closer.held || !closer.packet)
        return undecodable;

    // ffmpeg times an input's pictures from the file's start, and the fps
    // filter rounds them to the nearest slot of the output's rate.
    const AVRational base = stream->time_base, out_base{shape.rate_den, shape.rate_num};
    // With a start time of 1.4 s and a 1/90000 base, the offset is -126000. A picture at 129003 is
    // then 3003 ticks in, which at 30 pictures a second rounds to slot 1.
    const int64_t offset = format->start_time != AV_NOPTS_VALUE
                               ? av_rescale_q(-format->start_time, AVRational{1, AV_TIME_BASE}, base)
                               : 0;
    const auto slot_of = [&](int64_t ts) {
        return av_rescale_q_rnd(ts + offset, base, out_base, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    };
    // One picture's length at the average rate, used when a frame carries no duration: 3003 ticks
    // for 30000/1001 in a 1/90000 base.
    const int64_t frame_ticks = stream->avg_frame_rate.num > 0
                                    ? av_rescale_q(1, av_inv_q(stream->avg_frame_rate), base)
                                    : 0;

    Painter painter(shape);
    Muxer muxer;
    Slots cursor;
    // `painted` says whether the packed bytes are those of the held picture, so a repeated picture
    // is scaled once and a dropped one not at all.
    bool painted = false, stopped = false;
    int64_t written = 0, last_end = AV_NOPTS_VALUE;
    QString failure;
    const auto hand_over = [&](bool all) {
        if (muxer.pending.isEmpty() || (!all && muxer.pending.size() < kPieceBytes))
            return true;
        QByteArray piece;
        // The swap passes the bytes on without copying and leaves the same QByteArray object, now
        // empty, for the callback to append to.
        piece.swap(muxer.pending);
        if (!write(std::move(piece))) {
            stopped = true;
            return false;
        }
        return true;
    };
    // The picture held, shown in `count` cursor.
    const auto show = [&](int64_t count) {
        if (count <= 0)
            return true;
        if (!painted) {
            if (!painter.paint(closer.held)) {
                failure = undecodable;
                return false;
            }
            painted = true;
        }
        for (int64_t i = 0; i < count; ++i) {
            AVPacket *packet = closer.packet;
            av_packet_unref(packet);
            packet->data = painter.packed.data();
            packet->size = int(painter.packed.size());
            packet->stream_index = 0;
            // Times count the pictures written, from zero, whatever slot the first one had.
            packet->pts = packet->dts = av_rescale_q(written, out_base, muxer.stream->time_base);
            packet->duration = av_rescale_q(1, out_base, muxer.stream->time_base);
            // Raw pictures are all key frames, and with frag_keyframe each starts a fragment, so
            // finished ones can leave while the feed runs.
            packet->flags |= AV_PKT_FLAG_KEY;
            const int result = av_write_frame(muxer.format, packet);
            // The bytes belong to the painter and the packet only borrows them for the call, so it
            // lets go of them at once.
            packet->data = nullptr;
            packet->size = 0;
            if (result < 0) {
                failure = QStringLiteral("không ghi được hình cho ffmpeg");
                return false;
            }
            ++written;
            if (!hand_over(false))
                return false;
            if (control && control->stop_requested()) {
                stopped = true;
                return false;
            }
        }
        return true;
    };
    const auto take = [&](AVFrame *frame) {
        const int64_t ts = frame->best_effort_timestamp;
        // A picture without a time cannot be placed and is skipped; one with a time but decoded
        // with errors ends the feed as a failure.
        if (ts == AV_NOPTS_VALUE || frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
            if (ts != AV_NOPTS_VALUE)
                failure = undecodable;
            av_frame_unref(frame);
            return failure.isEmpty();
        }
        const int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : frame_ticks;
        // Overwritten by each picture taken; only the last value is used, to end the final
        // picture.
        last_end = ts + duration;
        const int64_t slot = slot_of(ts);
        if (!cursor.holding) {
            // Called once, with the first slot in seconds: slot 3 at 30 pictures a second gives
            // 0.1. The muxer waits for this first frame too, as it needs its colour tags.
            begin(double(slot) * av_q2d(out_base));
            if (!open_muxer(muxer, shape, frame)) {
                failure = QStringLiteral("không ghi được hình cho ffmpeg");
                return false;
            }
        }
        // The old picture must be shown before the new one replaces it, since its bytes are
        // painted from the held frame.
        if (!show(shown_before(cursor, slot)))
            return false;
        av_frame_unref(closer.held);
        av_frame_move_ref(closer.held, frame);
        painted = false;
        return true;
    };
    // Empties the decoder after each packet sent, so that it has room for the next. Needing more
    // input and having reached the end both count as success.
    const auto receive = [&] {
        for (;;) {
            const int result = avcodec_receive_frame(decoder, closer.frame);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0) {
                failure = undecodable;
                return false;
            }
            if (!take(closer.frame))
                return false;
        }
    };
    // A packet of its own for reading, because closer.packet is refilled by `show` while the
    // packet just read is still in use.
    AVPacket *packet = av_packet_alloc();
    bool going = true;
    while (going && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) {
            const int sent = avcodec_send_packet(decoder, packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                failure = undecodable;
                going = false;
            } else {
                going = receive();
            }
        }
        av_packet_unref(packet);
        if (control && control->stop_requested())
            stopped = true;
        going = going && !stopped;
    }
    av_packet_free(&packet);
    if (going) {
        // A null packet makes the decoder give up the pictures it still holds back for reordering
        // or threading; without it the last ones would be lost.
        avcodec_send_packet(decoder, nullptr);
        going = receive();
    }
    if (!failure.isEmpty() || stopped)
        return failure;
    if (!going || !cursor.holding)
        return undecodable;
    // The last picture lasts to the end of its time, rounded as the rest.
    if (!show(shown_before(cursor, slot_of(last_end))))
        return failure;
    if (av_write_trailer(muxer.format) < 0)
        return QStringLiteral("không ghi được hình cho ffmpeg");
    // The trailer and the tail of the last fragment may still lie in the AVIO buffer. The flush
    // moves them to `pending`, and the last piece is then handed over however small it is.
    avio_flush(muxer.io);
    hand_over(true);
    return {};
}
